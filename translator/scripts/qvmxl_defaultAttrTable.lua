-- The attribute table of a translator without attribute names: every identifier is shown
-- in hexadecimal.
qvmxl_defaultAttrTable = { encoding = "utf-8" }

function qvmxl_defaultAttrTable.getAttribute(id)
    return nil
end

return qvmxl_defaultAttrTable
