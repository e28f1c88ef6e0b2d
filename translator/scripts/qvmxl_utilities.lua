-- Conversions between the three-letter language codes and the language folder names.
local shortToLong = {
    eng = "English",
    jpn = "Japanese",
    chs = "ChineseS",
    fra = "French",
    deu = "German",
    kor = "Korean",
    zzz = "Zzzzzzz",
}

local longToShort = {
    English = "eng",
    Japanese = "jpn",
    ChineseS = "chs",
    French = "fra",
    German = "deu",
    Korean = "kor",
}

qvmxl_utilities = {}

-- Other texts give nil.
function qvmxl_utilities.convertLangShortToLong(short)
    return shortToLong[short]
end

function qvmxl_utilities.convertLangLongToShort(long)
    return longToShort[long]
end
