-- Timed announcements: the lines line1 .. line9 of announce.ini, one every
-- few minutes, in turn.   !announce on | off | now
local lines = {}
for i = 1, 9 do
  local text = setting("line" .. i, "")
  if text ~= "" then lines[#lines + 1] = text end
end
local minutes = math.max(1, setting("minutes", 15))
local turn, timer = 0, nil

local function announce()
  if #lines == 0 then return end
  turn = turn % #lines + 1
  say(lines[turn])
end

local function start()
  if not timer then timer = every(minutes * 60, announce) end
end

start()

command("announce", {rank = setting("rank", 60), help = "announce on|off|now"}, function(ev, args)
  local what = args[1]
  if what == "off" then
    if timer then timer:cancel() timer = nil end
    return "Announcements off."
  elseif what == "on" then
    start()
    return "Announcements every " .. minutes .. " minutes."
  elseif what == "now" then
    announce()
    return nil
  end
  return "Use: announce on|off|now"
end)
