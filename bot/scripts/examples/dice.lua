-- Dice and the magic 8-ball, open to everyone.
--   !roll [NdM]      e.g. !roll, !roll 2d6, !roll 20
--   !8ball QUESTION
local answers = {
  "It is certain.", "Without a doubt.", "Yes.", "Most likely.", "Ask again later.",
  "Cannot predict now.", "Don't count on it.", "My sources say no.", "Very doubtful.",
}

command("roll", {rank = 0, help = "roll [NdM]: dice, e.g. roll 2d6"}, function(ev, args)
  local n, sides = (args[1] or "1d6"):match("^(%d*)d(%d+)$")
  if not sides then n, sides = "1", args[1] end
  n, sides = tonumber(n ~= "" and n or "1"), tonumber(sides)
  if not n or not sides or n < 1 or n > 10 or sides < 2 or sides > 1000 then
    return "Use: roll [NdM], up to 10 dice of up to 1000 sides"
  end
  local rolls, sum = {}, 0
  for i = 1, n do
    rolls[i] = math.random(sides)
    sum = sum + rolls[i]
  end
  local who = ev.name or "You"
  if n == 1 then return who .. " rolls " .. sum .. "." end
  return who .. " rolls " .. table.concat(rolls, " + ") .. " = " .. sum .. "."
end)

command("8ball", {rank = 0, help = "8ball QUESTION"}, function(ev, args)
  if #args == 0 then return "Ask me a question." end
  return answers[math.random(#answers)]
end)
