// The translator manager stand-in made to find the public library's translator, with the build's
// staged explanation files as its share directory: what an independent-channels session needs to
// describe its errors. The test names QV_STAGED_SHARE_DIR and QV_LIBQVAMPORA_PATH and includes
// standins/xlator/include.
#pragma once

#include <string>

#include "xlator/qvxlator_standin_hooks.h"

namespace qvtest {

// `share`: another share directory of the same layout.
inline void registerQvAmporaTranslator(const std::string& share = QV_STAGED_SHARE_DIR) {
    qvxlatorstandin_reset();
    const std::string info =
        "{\"qvxlatorlua_xlator\":\"mxlator\",\"qvxlatorlua_settings\":{\"driverName\":\"qvAmpora\","
        "\"qvSharedErrorsDir\":\"" +
        share + "/errors\",\"KOErrorsDir\":\"" + share + "/koerrors\"}}";
    qvxlatorstandin_addProvider("mxlator_qvAmpora", QV_LIBQVAMPORA_PATH, info.c_str());
}

}  // namespace qvtest
