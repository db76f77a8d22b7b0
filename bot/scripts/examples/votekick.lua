-- Vote-kick: ranked users vote, and the robot kicks once enough of them agree.
--   !votekick NAME
-- Voters need the command's rank; nobody votes on a rank at or above their own,
-- only on someone in the channel, and the keeper never kicks the master, a safe
-- user or a protected rank. The console's operator votes too (as the robot's
-- account, with ev.operator set).
local needed = setting("votes", 3)   -- distinct voters
local window = setting("window", 120) -- seconds a vote counts
local votes = {}                       -- target account -> {voter account -> time}

-- The user of the channel a typed name means, or nil.
local function present(name)
  local key = name:lower()
  for _, u in ipairs(users()) do
    if u.account == key or u.name:lower() == key then return u end
  end
end

command("votekick", {rank = setting("rank", 10), help = "votekick NAME: kick once enough users agree"},
  function(ev, args)
    if not args[1] then return "Use: votekick NAME" end
    local target = present(args[1])
    if not target then return args[1] .. " is not in the channel." end
    if target.rank >= ev.rank then return target.name .. " ranks too high to vote on." end
    local now = os.time()
    local ballot = votes[target.account] or {}
    votes[target.account] = ballot
    ballot[ev.account] = now
    local count = 0
    for voter, at in pairs(ballot) do
      if now - at > window then ballot[voter] = nil else count = count + 1 end
    end
    if count < needed then
      return count .. " of " .. needed .. " votes to kick " .. target.name .. "."
    end
    votes[target.account] = nil
    local ok, why = kick(target.name, "vote kick (" .. count .. " votes)")
    if ok then return "Kicking " .. target.name .. "." end
    return "Cannot kick " .. target.name .. ": " .. why
  end)

on("leave", function(ev) votes[ev.account] = nil end)
