-- Vote-kick: ranked users vote, and the robot kicks once enough of them agree.
--   !votekick NAME
-- Voters need the command's rank; nobody votes on a rank at or above their own,
-- and the keeper never kicks the master, a safe user or a protected rank.
local needed = setting("votes", 3)   -- distinct voters
local window = setting("window", 120) -- seconds a vote counts
local votes = {}                       -- target account -> {voter account -> time}

command("votekick", {rank = setting("rank", 10), help = "votekick NAME: kick once enough users agree"},
  function(ev, args)
    local target = args[1]
    if not target then return "Use: votekick NAME" end
    if rank(target) >= ev.rank then return target .. " ranks too high to vote on." end
    local key = target:lower()
    local now = os.time()
    local ballot = votes[key] or {}
    votes[key] = ballot
    ballot[ev.account] = now
    local count = 0
    for voter, at in pairs(ballot) do
      if now - at > window then ballot[voter] = nil else count = count + 1 end
    end
    if count < needed then
      return count .. " of " .. needed .. " votes to kick " .. target .. "."
    end
    votes[key] = nil
    local ok, why = kick(target, "vote kick (" .. count .. " votes)")
    if ok then return "Kicking " .. target .. "." end
    return "Cannot kick " .. target .. ": " .. why
  end)

on("leave", function(ev) votes[ev.account or ""] = nil end)
