-- A ring of standing stones of basalt (item 1) on level ground: its parameters are the ring's
-- radius and the number of stones. The generation asks the script where the ring goes, writes its
-- stones chunk by chunk and keeps other objects and spawns out of its box; the ring's gap on its
-- low z side is its entrance.

local function Radius(parameters) return math.floor(parameters[1] or 6) end
local function Count(parameters) return math.floor(parameters[2] or 8) end

-- The cells of the stones relative to the ring's centre.
local function StoneRing(radius, count)
  local stones = {}
  for i = 1, count do
    local angle = (i - 1) * 2 * math.pi / count
    stones[#stones + 1] = { math.floor(radius * math.cos(angle) + 0.5), math.floor(radius * math.sin(angle) + 0.5) }
  end
  return stones
end

function TryGenerate(position, parameters)
  local r = Radius(parameters)
  local x, z = position[1], position[3]
  -- Only on level ground of the ring's own kind of land.
  local low = GetMinHeight(x - r, z - r, x + r, z + r)
  local high = GetMaxHeight(x - r, z - r, x + r, z + r)
  if high - low > 2 or GetBiome(x, z) ~= "" then
    return 0, 0, 0, 0, 0, 0
  end
  local size = 2 * r + 1
  return x - r, GetHeight(x, z), z - r, size, 5, size
end

function Generate(position, size, parameters)
  local r = Radius(parameters)
  local cx, cz = position[1] + r, position[3] + r
  local ground = position[2]
  for _, stone in ipairs(StoneRing(r, Count(parameters))) do
    local height = 2 + GetRandom(0, 2)
    SetBlocks(cx + stone[1], ground, cz + stone[2], cx + stone[1], ground + height, cz + stone[2], "block", 1)
  end
  -- The altar stone in the middle.
  SetBlock(cx, ground + 1, cz, "block", 1)
end

function GetAABBs(position, size, parameters)
  AddAABB(position[1], position[2], position[3],
          position[1] + size[1] - 1, position[2] + size[2] - 1, position[3] + size[3] - 1)
end

function GetNoSpawnAABBs(position, size, all, parameters)
  -- Only the altar keeps spawns out; the ring itself may be walked through.
  local r = Radius(parameters)
  AddAABB(position[1] + r, position[2], position[3] + r, position[1] + r, position[2] + 2, position[3] + r)
end

function GetConnections(position, size, parameters)
  local r = Radius(parameters)
  AddConnection(position[1] + r, position[2] + 1, position[3], position[1] + r, position[2] + 3, position[3],
                "front", "Entrance")
end
