// What a user's Battle.net flags mean, as the robot reads them (the same
// rule as the keeper's): 0x01 admin, 0x08 operator, 0x02 tempOP, 0x04 voice,
// 0x20 squelched, 0x40 guest, 0x10 no UDP.
const WORDS = [
  [0x01, 'admin'], [0x08, 'operator'], [0x02, 'tempOP'], [0x04, 'voice'],
  [0x20, 'squelched'], [0x40, 'guest'], [0x10, 'no UDP'],
];

export function flagWords(flags) {
  const out = [];
  for (const [bit, word] of WORDS) if (flags & bit) out.push(word);
  return out;
}

// The keeper's entry flags: letters to words.
const ENTRY = { S: 'safe', B: 'banned', D: 'may get ops' };
export function entryFlagWords(letters) {
  return String(letters || '').toUpperCase().split('').map((c) => ENTRY[c] || c);
}
