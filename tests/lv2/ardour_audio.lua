-- Audio through an Ardour session (ardour7-lua, dummy back end): a track records
-- 1.5 s of the back end's white noise, the plug-in is inserted on it with the given
-- controls, and the session exports the track's output; ardour_compare.py checks the
-- export against an independent convolution of the recording.
--   ardour7-lua ardour_audio.lua SESSION_FOLDER URI PORT=VALUE ... [off]
-- (PORT is the control's port index; off bypasses the processor as Ardour's own
-- bypass does). Prints the latency Ardour reads.
local folder = assert(arg and arg[1], "usage: ardour7-lua ardour_audio.lua SESSION_FOLDER URI PORT=VALUE ...")
local uri = assert(arg[2], "no plug-in URI")
local backend = AudioEngine:set_backend("None (Dummy)", "", "")
backend:set_device_name("Uniform White Noise")
assert(create_session(folder, "filter-lv2-audio", 48000), "no session")

local tracks = Session:new_audio_track(1, 1, nil, 1, "noise", ARDOUR.PresentationInfo.max_order,
  ARDOUR.TrackMode.Normal, true)
local track = tracks:front()
track:rec_enable_control():set_value(1, PBD.GroupControlDisposition.NoGroup)
Session:maybe_enable_record(false)
Session:request_roll(ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(1500000)
Session:request_stop(false, false, ARDOUR.TransportRequestSource.TRS_UI)
ARDOUR.LuaAPI.usleep(500000)
Session:disable_record(false, false)
track:rec_enable_control():set_value(0, PBD.GroupControlDisposition.NoGroup)

-- The recording as it is: no region fades.
local length = 0
for r in track:playlist():region_list():iter() do
  local ar = r:to_audioregion()
  ar:set_fade_in_active(false)
  ar:set_fade_out_active(false)
  length = math.max(length, r:position():samples() + r:length():samples())
end
assert(length > 48000, "nothing was recorded")

local p = ARDOUR.LuaAPI.new_plugin(Session, uri, ARDOUR.PluginType.LV2, "")
assert(not p:isnil(), "Ardour did not load " .. uri)
assert(track:add_processor_by_index(p, 0, nil, true) == 0, "not inserted")
for i = 3, #arg do
  if arg[i] == "off" then
    -- Ardour's own bypass of the processor (its button in the mixer strip).
    p:to_insert():enable(false)
    assert(p:active(), "Ardour deactivated the plug-in instead of switching its enabled port")
  else
    local port, value = string.match(arg[i], "^(%d+)=([-%d.]+)$")
    assert(port, "not PORT=VALUE or off: " .. arg[i])
    assert(ARDOUR.LuaAPI.set_processor_param(p, tonumber(port), tonumber(value)), "port " .. port)
  end
end
-- Ardour may miss a latency change right before it runs: give it a second.
ARDOUR.LuaAPI.usleep(1000000)
print("latency " .. tostring(ARDOUR.LuaAPI.get_processor_param(p, 6)))

local export = Session:simple_export()
assert(export:set_preset("75969a1c-3133-4694-864b-a1fa50e43348"), "no WAV export preset") -- "WAV @ session-rate"
os.execute("mkdir -p '" .. folder .. "/out'")
export:set_folder(folder .. "/out")
export:set_name("filtered")
export:set_range(0, length)
assert(export:run_export(), "the export failed")
print("exported")
Session:save_state("", false, false, false, false, false)
-- The script's references to the session's objects go before the session does: a track
-- still held here is destroyed after the session when the Lua state ends, and reads the
-- freed session (a heap corruption that aborted ardour7-lua now and then).
tracks, track, p, export = nil, nil, nil, nil
collectgarbage()
close_session()
quit()
