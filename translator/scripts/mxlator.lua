-- The translator proper: the static description of a status code from error modules and
-- status explanation files, and the dynamic description of a status report's ordered data
-- in the caller's language.
local cjson = require("cjson")
require("qvmxl_utilities")

local mxlator = {}

-- Indexed by the zero-based language and development-environment indexes plus one.
mxlator.ThreeLetterLngStrings = { "eng", "fra", "deu", "jpn", "kor", "chs" }
mxlator.Ades = { "none", "gx", "rhodo", "ferncast" }

-- The C++ side recognises this text (koivi::kUnknownCodeDescription).
local kNotFound = "Error description not found"
local kUnsupportedFormat = -52029

-- Usage keys whose values are attribute identifiers.
local attributeIdKeys = {
    kUsageTypeAttributeId = true,
    kUsageTypeAttributeIdentifier = true,
    kUsageTypeAffectedAttribute = true,
    kUsageTypeConflictingAttr = true,
    kUsageTypeConflictingProperty = true,
    kUsageTypeUnspecifiedProperty = true,
}

local function checkEncoding(module)
    if type(module) ~= "table" or module.encoding ~= "utf-8" then
        error("Unsupported encoding")
    end
end

-- The module of that name, or nil when it cannot be required.
local function tryRequire(name)
    local ok, module = pcall(require, name)
    if ok then
        return module
    end
    return nil
end

-- The text of `code` in the explanation files directly in `folder`; nil when the folder
-- cannot be searched or has none.
local function searchFolder(folder, code)
    local ok, text = pcall(qvxlatorluautils.findErrorDescriptionFromDir, folder, code)
    if ok then
        return text
    end
    return nil
end

local function searchErrorsFolder(folder, code, language)
    local ok, text = pcall(qvxlatorluautils.findErrorDescriptionFromErrorsDir, folder, code, language)
    if ok then
        return text
    end
    return nil
end

function mxlator.getStaticDesc(code, language, ade)
    local sep = string.sub(package.config, 1, 1)
    local lng = mxlator.ThreeLetterLngStrings[language + 1] or "zzz"
    local longName = qvmxl_utilities.convertLangShortToLong(lng)
    local settings = qvxlatorlua_settings
    local standardDir = qvxlatorluautils.expandPath(qvxlatorlua_name, settings.qvSharedErrorsDir)

    code = qvmxl_unmapErrorCode(code)

    local description
    local errors = tryRequire("errors_" .. lng)
    if errors == nil and lng ~= "eng" then
        errors = tryRequire("errors_eng")
    end
    if errors ~= nil then
        checkEncoding(errors)
        description = errors.getString(code)
    end

    if description == nil and settings.KOErrorsDir ~= nil and settings.driverName ~= nil then
        local dir = qvxlatorluautils.expandPath(qvxlatorlua_name, settings.KOErrorsDir) .. sep
            .. settings.driverName .. sep
        local text = searchFolder(dir .. longName, code)
        if text ~= nil then
            description = qvxlatorluautils.mbsToUtf8(language, text)
        elseif longName ~= "English" then
            text = searchFolder(dir .. "English", code)
            if text ~= nil then
                description = qvxlatorluautils.mbsToUtf8(0, text)
            end
        end
    end

    if description == nil then
        local text = searchErrorsFolder(standardDir, code, language)
        if text ~= nil then
            description = qvxlatorluautils.mbsToUtf8(language, text)
        end
    end
    if description == nil then
        local text = searchErrorsFolder(standardDir, code, 0)
        if text ~= nil then
            description = qvxlatorluautils.mbsToUtf8(0, text)
        end
    end
    if description == nil then
        description = kNotFound
    end
    return description
end

-- The attribute table for the language and development environment, the name of the
-- last module tried, and whether one was found.
local function loadAttributeTable(lng, ade, adeName)
    local driverName = qvxlatorlua_settings.driverName
    local tried
    local function try(name)
        tried = name
        return tryRequire(name)
    end
    local found
    if driverName ~= nil then
        if ade ~= 0 then
            found = try(driverName .. "_attributes_" .. lng .. "_" .. adeName)
            if found == nil and lng ~= "eng" then
                found = try(driverName .. "_attributes_eng_" .. adeName)
            end
        end
        if found == nil then
            found = try(driverName .. "_attributes_" .. lng)
        end
        if found == nil and lng ~= "eng" then
            found = try(driverName .. "_attributes_eng")
        end
    end
    if found == nil then
        found = try("qvmxl_defaultAttrTable")
    end
    return found, tried
end

-- Applies `convert` to a single value, or to each element of an array of values.
local function mapValue(value, convert)
    if type(value) == "table" then
        local out = {}
        for i, element in ipairs(value) do
            out[i] = convert(element)
        end
        return out
    end
    return convert(value)
end

function mxlator.getDynamicDesc(reportJson, language, ade, format)
    if format ~= "json1" then
        return kUnsupportedFormat
    end
    local report = cjson.decode(reportJson)

    local lng = mxlator.ThreeLetterLngStrings[language + 1]
    if lng == nil then
        lng = "zzz"
        language = 0
    end
    local adeName = mxlator.Ades[ade + 1]

    local internalError = ""
    local attributes, lastTried = loadAttributeTable(lng, ade, adeName)
    if attributes == nil then
        internalError = "Cannot load " .. lastTried .. "\n"
    end

    local terms = tryRequire("commonTerms_" .. lng)
    if terms == nil and lng ~= "eng" then
        terms = tryRequire("commonTerms_eng")
    end

    local function term(text)
        if terms == nil then
            return text
        end
        checkEncoding(terms)
        local display = terms.getString(text)
        if display == nil then
            return text
        end
        return display
    end

    local function attribute(value)
        local id = string.format("%08X", tonumber(value))
        if attributes ~= nil then
            checkEncoding(attributes)
            local record = attributes.getAttribute(id)
            if record ~= nil then
                return record
            end
        end
        return { shortName = "0x" .. id, enums = {} }
    end

    local dynamic = {}
    local info = report.translator_info
    if type(info) == "table" and type(info.ordered_data) == "table" then
        for _, item in ipairs(info.ordered_data) do
            local kind = type(item) == "table" and item.type or nil
            if kind == "usage" then
                local out = { type = "usage" }
                if item.usage ~= nil then
                    out.key = term(item.usage)
                end
                local valueType = item.value_type
                if type(valueType) ~= "table" then
                    local isAttribute = attributeIdKeys[item.usage]
                    out.value = mapValue(item.value, function(v)
                        if isAttribute then
                            local record = attribute(v)
                            if record.shortName ~= nil then
                                return record.shortName
                            end
                        end
                        return tostring(v)
                    end)
                elseif valueType.type == "enum" then
                    local enums = attribute(valueType.id).enums or {}
                    out.value = mapValue(item.value, function(v)
                        local text = tostring(v)
                        local name = enums[text]
                        if name ~= nil then
                            return name
                        end
                        return text
                    end)
                end
                dynamic[#dynamic + 1] = out
            elseif kind == "elaboration" then
                dynamic[#dynamic + 1] = { type = "elaboration", value = term(item.usage) }
            elseif kind == "header" then
                dynamic[#dynamic + 1] = { type = "header", value = term(item.usage) }
            elseif kind == "empty" then
                dynamic[#dynamic + 1] = { type = "empty" }
            end
        end
    end

    local debugItems = {}
    local function addDebug(key, value)
        debugItems[#debugItems + 1] = { type = "usage", key = key, value = value }
    end
    if report.component ~= nil then
        addDebug("Component", report.component)
    end
    if report.file ~= nil then
        addDebug("File", report.file)
    end
    if report.line ~= nil then
        addDebug("Line", tostring(report.line))
    end
    if internalError ~= "" then
        addDebug("internal_error_string", internalError)
    end
    report.translator_info = nil
    report.component = nil
    report.file = nil
    report.line = nil
    addDebug("rest_of_input_json", cjson.encode(report))

    return cjson.encode({ dynamic = dynamic, debug = debugItems })
end

return mxlator
