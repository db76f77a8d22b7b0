-- Trivia: asks a question, scores the first right answer, keeps a scoreboard.
--   !trivia start | stop | score     (the rank in trivia.ini; everyone answers)
-- While a question is open, a short line is a guess: the script takes it as
-- its own (its handler returns true), so the robot's chat does not answer it
-- too. "Paris." and "eight" count for "paris" and "8".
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
local guessWords = setting("guess_words", 4)  -- a line of at most this many words is a guess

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

-- Lower case, single spaces, no punctuation around the words.
local function normalise(text)
  text = text:lower():gsub("[%p%s]+$", ""):gsub("^[%p%s]+", ""):gsub("%s+", " ")
  return text
end

local units = {
  zero = 0, one = 1, two = 2, three = 3, four = 4, five = 5, six = 6, seven = 7, eight = 8, nine = 9, ten = 10,
  eleven = 11, twelve = 12, thirteen = 13, fourteen = 14, fifteen = 15, sixteen = 16, seventeen = 17,
  eighteen = 18, nineteen = 19,
}
local tens = { twenty = 20, thirty = 30, forty = 40, fifty = 50, sixty = 60, seventy = 70, eighty = 80, ninety = 90 }

-- A number written in digits or in words ("forty-two", "one hundred and five"), else nil.
local function number(text)
  if text:match("^%d+$") then return tonumber(text) end
  local total, any = 0, false
  for word in text:gsub("-", " "):gmatch("%S+") do
    if units[word] then
      total, any = total + units[word], true
    elseif tens[word] then
      total, any = total + tens[word], true
    elseif word == "hundred" and total >= 1 and total <= 9 then
      total = total * 100
    elseif not (word == "and" and any) then
      return nil
    end
  end
  return any and total or nil
end

local function right(guess, answer)
  if guess == answer then return true end
  local n = tonumber(answer)
  return n ~= nil and number(guess) == n
end

on("talk", function(ev)
  if not current then return end
  local guess = normalise(ev.text)
  local _, words = guess:gsub("%S+", "")
  if not right(guess, current[2]) then
    return words <= guessWords -- a wrong guess is the game's too
  end
  cancelTimers()
  local key = "score:" .. ev.account
  local points = (data.get(key) or 0) + 1
  data.set(key, points)
  say(ev.name .. " got it: " .. current[2] .. "! (" .. points .. (points == 1 and " point)" or " points)"))
  later()
  return true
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
