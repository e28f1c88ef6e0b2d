-- Environment of a translator state: reads the registration information, fixes the
-- module path and loads the translator module it names.
local json = require("json")
require("stdint")
require("qvxlatorluautils")

qvxlatorlua_name = nil
qvxlatorlua_xlator = nil
qvxlatorlua_settings = {}

-- Message handler of the description calls: the message and where it was raised.
function qvxlatorlua_errHandler(message)
    return message .. "\n" .. debug.traceback()
end

function qvxlatorlua_setupEnv(name, registrationInfo)
    local info = json.decode(registrationInfo)
    qvxlatorlua_name = name

    -- Modules come from the preload table; a registration may add folders of its own.
    if info.qvxlatorlua_path == nil then
        package.path = ""
    else
        local entries = {}
        for run in string.gmatch(info.qvxlatorlua_path, "[^;]+") do
            local folder = string.gsub(qvxlatorluautils.expandPath(name, run), "\\", "/")
            if string.sub(folder, -1) ~= "/" then
                folder = folder .. "/"
            end
            entries[#entries + 1] = folder .. "?.lua"
        end
        package.path = table.concat(entries, ";")
    end
    -- Native modules are never loaded from files.
    package.cpath = ""

    qvxlatorlua_xlator = require(info.qvxlatorlua_xlator)
    if info.qvxlatorlua_settings ~= nil then
        qvxlatorlua_settings = info.qvxlatorlua_settings
    end
end
