#!/usr/bin/env python3
"""Checks a personality folder the way the engine will read it.

Usage: check_personality.py PERSONALITY_DIR

The engine's loader finds tags by plain text search line by line, so a
slip in an AIML file (two elements on one line, a pattern in lower case,
a that-part that can never be reached) is not reported anywhere: the
category just never answers. This script catches those slips before a
robot goes online with them. It prints one line per problem and exits 1
when there is any.
"""
import os
import re
import sys

problems = []


def problem(where, text):
    problems.append('%s: %s' % (where, text))


def local_path(base, p):
    # Personalities made on Windows name their files with backslashes.
    return os.path.join(base, p.replace('\\', '/'))


SETTINGS = ['aimlfile', 'logfile', 'datafile', 'personfile', 'person2file',
            'personffile', 'substitutefile', 'patternfile', 'templatefile',
            'unsortedfile', 'gossipfile', 'errorfile', 'logging', 'log_error']


def read_init(path):
    """Settings as the engine takes them: comment and spaces removed, and a
    line sets every setting whose name occurs in it."""
    settings = {}
    for line in open(path, encoding='latin-1'):
        line = line.split('#', 1)[0].replace(' ', '').strip('\r\n')
        if '=' not in line:
            continue
        value = line.split('=', 1)[1]
        hit = [s for s in SETTINGS if s in line]
        if len(hit) > 1:
            problem(path, 'line sets several settings at once: %s' % ', '.join(hit))
        for s in hit:
            settings[s] = value
    return settings


def keep_word_chars(text):
    return re.sub(r'[^A-Za-z0-9 \-]', '', text).strip(' \t\n\v\f\r')


def wild_match(inp, pat):
    if pat == inp or pat == '*':
        return True
    i = pat.find('*')
    if i < 0:
        i = pat.find('_')
    if i < 0:
        return False
    prefix, suffix = pat[:i], pat[i + 1:]
    if prefix:
        if not inp.startswith(prefix):
            return False
        if not suffix:
            return True
    return inp.endswith(suffix)


def read_rules(path):
    rules = []
    for n, line in enumerate(open(path, encoding='latin-1'), 1):
        line = line.split('#', 1)[0]
        parts = line.split("'")
        if len(parts) < 5:
            if line.strip():
                problem('%s:%d' % (path, n), 'not a rule (needs four quotes)')
            continue
        rules.append((n, parts[1], parts[3]))
    return rules


def check_rules(path, want_case):
    for n, search, repl in read_rules(path):
        where = '%s:%d' % (path, n)
        if not search or search.upper() in repl:
            problem(where, 'rule is skipped by the engine (empty, or found in its replacement)')
        # Input replacements must stay upper case or no pattern matches
        # them; pronoun swaps stay lower case so no later rule swaps back.
        if want_case == 'upper' and repl != repl.upper():
            problem(where, 'replacement must be upper case')
        if want_case == 'lower' and repl != repl.lower():
            problem(where, 'replacement must be lower case')


def read_vars(path):
    names = {}
    with open(path, encoding='latin-1') as f:
        f.readline()
        for line in f:
            line = line.strip()
            if '=' in line:
                name, value = line.split('=', 1)
                names[name.lower()] = value[1:] if value.startswith('*') else value
    return names


# Old tags rewritten by the loader, and the variable each one reads.
OLD_GET = {
    'getversion': 'version', 'birthday': 'botbirthday', 'birthplace': 'botbirthplace',
    'botmaster': 'botmaster', 'boyfriend': 'botboyfriend', 'favorite_band': 'botband',
    'favorite_book': 'botbook', 'favorite_color': 'botcolor', 'favorite_food': 'botfood',
    'favorite_movie': 'botmovie', 'favorite_song': 'botsong', 'for_fun': 'botfun',
    'friends': 'botfriends', 'gender': 'botgender', 'getname': 'name',
    'getsize': 'botsize', 'gettopic': 'topic', 'girlfriend': 'botgirlfriend',
    'location': 'botlocation', 'look_like': 'botlooks', 'name': 'botname',
    'kind_music': 'botmusic', 'question': 'question', 'sign': 'botsign',
    'talk_about': 'bottalk', 'they': 'they', 'wear': 'botwear',
}
EMPTY_OK = {'star', 'that', 'sr', 'setname', 'person', 'person2', 'personf',
            'set_female', 'set_male', 'set_animagent'}
PAIRED = {'random', 'li', 'think', 'srai', 'person', 'person2', 'personf',
          'gossip', 'setname', 'settopic'}

PATTERN_RE = re.compile(r'^[A-Z0-9_*-]+( [A-Z0-9_*-]+)*$')
THAT_RE = re.compile(r'^[A-Z0-9_*-]+( [A-Z0-9_*-]+)*$')


def check_pattern(where, what, text):
    if not PATTERN_RE.match(text):
        problem(where, '%s %r: upper-case words, digits, "-", one "*" or "_", single spaces' % (what, text))
    elif text.count('*') + text.count('_') > 1:
        problem(where, '%s %r: the second wildcard would only match itself' % (what, text))


def check_template(where, tpl, variables, set_names):
    if '<system>' in tpl or '<system ' in tpl:
        problem(where, 'no commands in the default personality')
    stack = []
    for m in re.finditer(r'<(/?)([a-z_0-9]+)([^<>]*?)(/?)>', tpl):
        close, tag, attrs, empty = m.group(1), m.group(2), m.group(3), m.group(4)
        if empty:
            if tag.startswith('get_'):
                if tag[4:] not in variables and tag[4:] not in set_names:
                    problem(where, '<%s/> reads a variable nobody sets' % tag)
            elif tag in OLD_GET:
                if OLD_GET[tag] not in variables:
                    problem(where, '<%s/> reads %s, missing from the variables file' % (tag, OLD_GET[tag]))
            elif tag == 'getvar':
                name = re.search(r'name="([^"]*)"', attrs)
                if not name or (name.group(1) not in variables and name.group(1) not in set_names):
                    problem(where, '<getvar%s/> reads a variable nobody sets' % attrs)
            elif tag not in EMPTY_OK:
                problem(where, 'unknown element <%s/>' % tag)
            continue
        if tag.startswith('set_') or tag in PAIRED or tag == 'setvar':
            if close:
                if not stack or stack[-1] != tag:
                    problem(where, 'unbalanced </%s>' % tag)
                    return
                stack.pop()
            else:
                stack.append(tag)
        elif tag != 'br':
            problem(where, 'unknown element <%s%s>' % (close, tag))
    if stack:
        problem(where, 'unclosed <%s>' % stack[-1])
    # The conversion of <set_x> looks for "x>" after the start tag; a
    # name that ends an inner tag's name would close the wrong element.
    for m in re.finditer(r'<set_([a-z0-9_]+)>(.*?)</set_\1>', tpl):
        if (m.group(1) + '>') in m.group(2):
            problem(where, '<set_%s> holds a tag ending in "%s>"' % (m.group(1), m.group(1)))
    # <person> output ends with a space, which the reply cleaner only
    # drops before a full stop.
    if re.search(r'(<person[2f]?/>|</person[2f]?>)[?!,]', tpl):
        problem(where, 'a <person> swap followed by ?, ! or , leaves a space before it')
    if re.search(r'</random>[?!,]', tpl):
        problem(where, 'a <random> choice followed by ?, ! or , leaves a space before it')
    # The robot removes these characters from every reply.
    bare = re.sub(r'<[^<>]*>', ' ', tpl)
    if re.search(r'[:~^\\/]', bare):
        problem(where, 'reply text uses a character the robot strips (: ~ ^ \\ /)')
    # ... and puts a space after every full stop and comma ("Battle. net").
    if re.search(r'\w[.,]\w', bare):
        problem(where, 'reply text has "." or "," inside a word, which the robot splits')


def reply_texts(tpl, variables):
    """Every text a template can say, roughly: one per <random> item, with
    variables filled in and other markup dropped. Used to see that each
    that-part follows some reply."""
    items = [tpl]
    m = re.search(r'<random>(.*?)</random>', tpl)
    if m:
        items = [tpl[:m.start()] + li + tpl[m.end():]
                 for li in re.findall(r'<li>(.*?)</li>', m.group(1))]
    out = []
    for t in items:
        t = re.sub(r'<think>.*?</think>', '', t)
        t = re.sub(r'<get_([a-z0-9_]+)/>', lambda g: variables.get(g.group(1), ''), t)
        t = re.sub(r'<([a-z_]+)/>', lambda g: variables.get(OLD_GET.get(g.group(1), '-'), ''), t)
        t = re.sub(r'<[^<>]*>', '', t)
        out.append(keep_word_chars(t.upper()))
    return out


def read_aiml(path):
    """Categories of one file as (line, pattern, that or None, template), after
    checking the one-element-per-line layout and the loader's tag nesting."""
    cats = []
    state = 0
    marks = {'pattern': False, 'that': False, 'template': False}
    expect = 'zorva'
    cur = None
    lines = open(path, encoding='latin-1').read().split('\n')
    if lines and lines[-1] == '':
        lines.pop()
    for n, raw in enumerate(lines, 1):
        where = '%s:%d' % (path, n)
        line = raw.rstrip('\r')
        # The loader's nesting check, tag by tag in its own order.
        for tag, need, change in [
                ('<zorva>', lambda s: s == 0, +1),
                ('<topic', lambda s: s == 1, +2),
                ('<category>', lambda s: s in (1, 3), +4),
                ('<pattern>', lambda s: s & 5 == 5, +8),
                ('</pattern>', lambda s: s & 13 == 13 and not marks['that'] and not marks['template'], -8),
                ('<that>', lambda s: s & 5 == 5 and marks['pattern'] and not marks['template'], +16),
                ('</that>', lambda s: s & 21 == 21 and marks['pattern'] and not marks['template'], -16),
                ('<template>', lambda s: s & 5 == 5 and marks['pattern'], +32),
                ('</template>', lambda s: s & 37 == 37 and marks['pattern'], -32),
                ('</category>', lambda s: s & 5 == 5 and marks['pattern'] and marks['template'], -4),
                ('</topic>', lambda s: s == 3, -2),
                ('</zorva>', lambda s: True, -1)]:
            if tag in line:
                if not need(state):
                    problem(where, 'the loader refuses this line (state %d at %s)' % (state, tag))
                    return cats
                state += change
                if tag == '</pattern>':
                    marks['pattern'] = True
                elif tag == '</that>':
                    marks['that'] = True
                elif tag == '</template>':
                    marks['template'] = True
                elif tag == '</category>':
                    marks = dict.fromkeys(marks, False)
        # The layout: one element per line.
        if re.fullmatch(r'\s*<!--.*-->\s*', line) and expect in ('zorva', 'category'):
            continue
        m = re.fullmatch(r'<(zorva|category|/category|/zorva)>', line) or \
            re.fullmatch(r'<(pattern|that|template)>(.*)</\1>', line)
        kind = m.group(1) if m else None
        allowed = {'zorva': ['zorva'], 'category': ['category', '/zorva'],
                   'pattern': ['pattern'], 'that': ['that', 'template'],
                   'template': ['template'], '/category': ['/category'],
                   'end': []}[expect]
        if kind not in allowed:
            problem(where, 'expected %s here' % ' or '.join('<%s>' % a for a in allowed))
            return cats
        if kind == 'zorva':
            expect = 'category'
        elif kind == 'category':
            cur = [n, None, None, None]
            expect = 'pattern'
        elif kind == 'pattern':
            cur[1] = m.group(2)
            expect = 'that'
        elif kind == 'that':
            cur[2] = m.group(2)
            expect = 'template'
        elif kind == 'template':
            cur[3] = m.group(2)
            expect = '/category'
        elif kind == '/category':
            cats.append(tuple(cur))
            expect = 'category'
        elif kind == '/zorva':
            expect = 'end'
    if state != 0 or expect != 'end':
        problem(path, 'file ends inside an element')
    return cats


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    base = sys.argv[1]
    init = os.path.join(base, 'data', 'zorva.ini')
    settings = read_init(init)
    for key in ['aimlfile', 'substitutefile', 'personfile', 'person2file',
                'personffile', 'datafile']:
        if key not in settings or not os.path.isfile(local_path(base, settings[key])):
            problem(init, '%s does not name a file of the personality' % key)
    for key in ['patternfile', 'templatefile', 'unsortedfile', 'gossipfile',
                'logfile', 'errorfile']:
        if key not in settings or not os.path.isdir(os.path.dirname(local_path(base, settings[key]))):
            problem(init, '%s is not in a folder of the personality' % key)
    if problems:
        return

    check_rules(local_path(base, settings['substitutefile']), 'upper')
    for key in ['personfile', 'person2file', 'personffile']:
        check_rules(local_path(base, settings[key]), 'lower')

    # Whole words the input substitution always rewrites never reach a
    # pattern.
    rewritten = [r[1].upper() for r in read_rules(local_path(base, settings['substitutefile']))
                 if r[1].startswith(' ') and r[1].endswith(' ') and r[1].strip()]

    variables = read_vars(os.path.join(base, 'log', 'localuser.txt'))

    cats = []
    for n, line in enumerate(open(local_path(base, settings['aimlfile']), encoding='latin-1'), 1):
        name = line.rstrip('\r\n')
        path = local_path(base, name)
        if not os.path.isfile(path):
            problem('%s:%d' % (settings['aimlfile'], n), '%s not found' % name)
            continue
        cats += [(os.path.basename(path),) + c for c in read_aiml(path)]

    set_names = set()
    for c in cats:
        set_names |= set(re.findall(r'<set_([a-z0-9_]+)>', c[4]))
        set_names |= set(re.findall(r'<setvar name="([^"]*)"', c[4]))

    seen = {}
    plain_exact = {}
    for f, n, pat, that, tpl in cats:
        where = '%s:%d' % (f, n)
        check_pattern(where, 'pattern', pat)
        if that is not None:
            check_pattern(where, 'that-part', that)
        for word in rewritten:
            if word in ' %s ' % pat:
                problem(where, 'pattern %r holds %r, which the input substitution rewrites' % (pat, word.strip()))
        check_template(where, tpl, variables, set_names)
        key = (pat, that)
        if key in seen:
            problem(where, 'same pattern and that-part as %s; only one can answer' % seen[key])
        seen[key] = where
        exact = '*' not in pat and '_' not in pat
        if exact and that is None:
            plain_exact.setdefault(pat, where)
        elif exact and pat in plain_exact:
            # An exact match ends the scan, so the plain twin read first
            # would always answer.
            problem(where, 'comes after the plain %r at %s and can never answer' % (pat, plain_exact[pat]))

    # Every that-part must follow something Zorva can say.
    said = [t for c in cats for t in reply_texts(c[4], variables)]
    for f, n, pat, that, tpl in cats:
        if that is not None and not any(wild_match(s, that) for s in said):
            problem('%s:%d' % (f, n), 'no reply ends in a way that the that-part %r matches' % that)

    # Reductions must lead somewhere other than the catch-all.
    patterns = [c[2] for c in cats]
    for f, n, pat, that, tpl in cats:
        for target in re.findall(r'<srai>(.*?)</srai>', tpl):
            if target in ('<star/>',):
                continue
            probe = target.replace('<star/>', 'KIM')
            probe = re.sub(r'<get_([a-z]+)/>', lambda g: variables.get(g.group(1), '1'), probe)
            probe = keep_word_chars(probe.upper())
            if not any(p != '*' and wild_match(probe, p) for p in patterns):
                problem('%s:%d' % (f, n), 'reduction to %r reaches only the catch-all' % target)

    print('%d categories in %d files' % (len(cats), len({c[0] for c in cats})))


main()
for p in problems:
    print(p)
sys.exit(1 if problems else 0)
