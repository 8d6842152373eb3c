-- A ring of standing stones: its parameters are the ring's radius and the number of stones.
-- The generation asks the script for the cells it fills; this sample answers with a ring.
function StoneRing(radius, count)
  local stones = {}
  for i = 1, count do
    local angle = (i - 1) * 2 * math.pi / count
    stones[#stones + 1] = { math.floor(radius * math.cos(angle) + 0.5), math.floor(radius * math.sin(angle) + 0.5) }
  end
  return stones
end
