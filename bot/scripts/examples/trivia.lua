-- Trivia: asks a question, scores the first right answer, keeps a scoreboard.
--   !trivia start | stop | score     (the rank in trivia.ini; everyone answers)
local questions = {
  {"What is the capital of France?", "paris"},
  {"How many legs has a spider?", "8"},
  {"Which planet is known as the red planet?", "mars"},
  {"What is 7 times 6?", "42"},
  {"Which gas do plants take in?", "carbon dioxide"},
  {"What colour do you get mixing blue and yellow?", "green"},
}

local answerTime = setting("answer_time", 30)  -- seconds to answer
local pause = setting("pause", 10)             -- seconds between questions
local shuffle = setting("shuffle", true)

local running, current, asked, timeout, nextOne = false, nil, 0, nil, nil

local function cancelTimers()
  if timeout then timeout:cancel() timeout = nil end
  if nextOne then nextOne:cancel() nextOne = nil end
end

local ask
local function later()
  current = nil
  if running then nextOne = after(pause, ask) end
end

ask = function()
  nextOne = nil
  asked = asked + 1
  local i = shuffle and math.random(#questions) or ((asked - 1) % #questions) + 1
  current = questions[i]
  say("Question " .. asked .. ": " .. current[1])
  timeout = after(answerTime, function()
    timeout = nil
    say("Time's up: the answer was " .. current[2] .. ".")
    later()
  end)
end

local function normalise(text)
  return (text:lower():gsub("^%s+", ""):gsub("%s+$", ""):gsub("%s+", " "))
end

on("talk", function(ev)
  if not current or normalise(ev.text) ~= current[2] then return end
  cancelTimers()
  local key = "score:" .. ev.account
  local points = (data.get(key) or 0) + 1
  data.set(key, points)
  say(ev.name .. " got it: " .. current[2] .. "! (" .. points .. (points == 1 and " point)" or " points)"))
  later()
end)

local function scoreboard()
  local rows = {}
  for _, key in ipairs(data.keys()) do
    local who = key:match("^score:(.+)$")
    if who then rows[#rows + 1] = {who, data.get(key)} end
  end
  table.sort(rows, function(a, b) return a[2] > b[2] or (a[2] == b[2] and a[1] < b[1]) end)
  if #rows == 0 then return "No scores yet." end
  local parts = {}
  for i = 1, math.min(5, #rows) do parts[#parts + 1] = rows[i][1] .. " " .. rows[i][2] end
  return "Scores: " .. table.concat(parts, ", ")
end

command("trivia", {rank = setting("rank", 20), help = "trivia start|stop|score"}, function(ev, args)
  local what = args[1] or "score"
  if what == "start" then
    if running then return "Trivia is running already." end
    running = true
    ask()
    return nil
  elseif what == "stop" then
    running = false
    cancelTimers()
    current = nil
    return "Trivia stopped."
  end
  return scoreboard()
end)
