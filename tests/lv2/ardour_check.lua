-- Ardour's headless Lua session tool (ardour7-lua) with the dummy audio back end:
-- a session with one track per plug-in, the plug-in inserted on it, its controls as
-- Ardour reads them from the bundle and the latency the default instance reports.
--   LV2_PATH=<folder of filter.lv2> ardour7-lua ardour_check.lua SESSION_FOLDER
local folder = assert(arg and arg[1], "usage: ardour7-lua ardour_check.lua SESSION_FOLDER")
AudioEngine:set_backend("None (Dummy)", "", "")
assert(create_session(folder, "filter-lv2-check", 44100), "no session")

local expected = { "Filtering", "Filter Type", "Fir Length", "Low Freq", "High Freq", "Bypass", "Latency" }
for _, case in ipairs({ { "urn:firfilter:lv2:mono", 1 }, { "urn:firfilter:lv2:stereo", 2 } }) do
  local uri, channels = case[1], case[2]
  local tracks = Session:new_audio_track(channels, channels, nil, 1, uri,
    ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
  local p = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
  assert(not p:isnil(), "Ardour did not load " .. uri)
  assert(tracks:front():add_processor_by_index(p, 0, nil, true) == 0, "not inserted: " .. uri)
  local plugin = p:to_insert():plugin(0)
  for i, name in ipairs(expected) do
    assert(plugin:parameter_label(i - 1) == name, uri .. ": port " .. (i - 1) .. " is " .. plugin:parameter_label(i - 1))
  end
  local latency = ARDOUR.LuaAPI.get_processor_param(p, 6)
  assert(latency == 511, uri .. ": latency " .. tostring(latency) .. ", not 511")
  print("checked " .. uri)
end
print("all checks passed")
-- Nothing of the session may outlive it in the Lua state (see ardour_audio.lua).
collectgarbage()
close_session()
quit()
