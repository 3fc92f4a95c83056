-- Ardour's headless Lua session tool (ardour7-lua, dummy back end): the mono plug-in's
-- controls set on a track and one of them automated, the session saved, closed and loaded
-- again: every control, the automation and the latency the plug-in reports come back.
--   LV2_PATH=<folder of filter.lv2> ardour7-lua ardour_reload.lua SESSION_FOLDER
local folder = assert(arg and arg[1], "usage: ardour7-lua ardour_reload.lua SESSION_FOLDER")
local uri = "urn:firfilter:lv2:mono"
local settings = { [0] = 1, [1] = 1, [2] = 777, [3] = 250, [4] = 4000, [5] = 0 }
local automated, points = 4, { { 0, 3000 }, { 48000, 6000 } }

local function high_freq_control(p)
  return p:to_automatable():automation_control(
    Evoral.Parameter(ARDOUR.AutomationType.PluginAutomation, 0, automated), false)
end

AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(folder, "reload", 48000), "no session")
do
  local tracks = Session:new_audio_track(1, 1, nil, 1, "filtered", ARDOUR.PresentationInfo.max_order,
    ARDOUR.TrackMode.Normal, true)
  local p = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
  assert(not p:isnil(), "Ardour did not load " .. uri)
  assert(tracks:front():add_processor_by_index(p, 0, nil, true) == 0, "not inserted")
  for port, value in pairs(settings) do
    assert(ARDOUR.LuaAPI.set_processor_param(p, port, value), "port " .. port)
  end
  local list = high_freq_control(p):alist()
  for _, point in ipairs(points) do
    list:add(Temporal.timepos_t(point[1]), point[2], false, true)
  end
  high_freq_control(p):set_automation_state(ARDOUR.AutoState.Play)
  ARDOUR.LuaAPI.usleep(500000) -- a few cycles: the plug-in takes the controls and reports its latency
  Session:save_state("", false, false, false, false, false)
  tracks, p, list = nil, nil, nil
  collectgarbage()
end
close_session()

assert(load_session(folder, "reload"), "the saved session does not load")
ARDOUR.LuaAPI.usleep(500000)
local found = 0
for route in Session:get_routes():iter() do
  local p = route:nth_plugin(0)
  if not p:isnil() then
    found = found + 1
    for port, value in pairs(settings) do
      local now = ARDOUR.LuaAPI.get_processor_param(p, port)
      if port ~= automated then
        assert(now == value, "port " .. port .. " came back as " .. tostring(now) .. ", not " .. value)
      end
    end
    -- The automation plays: the control follows its first point, not the value set by hand.
    local c = high_freq_control(p)
    assert(c:automation_state() == ARDOUR.AutoState.Play, "the automation is no longer played")
    assert(c:alist():size() == #points, "the automation has " .. c:alist():size() .. " points")
    local high = ARDOUR.LuaAPI.get_processor_param(p, automated)
    assert(high == points[1][2], "the automated control reads " .. tostring(high))
    local latency = ARDOUR.LuaAPI.get_processor_param(p, 6)
    assert(latency == (settings[2] - 1) / 2, "latency " .. tostring(latency))
  end
end
assert(found == 1, "plug-ins after the reload: " .. found)
print("all checks passed")
collectgarbage()
close_session()
quit()
