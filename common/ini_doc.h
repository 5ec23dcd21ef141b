// The INI document type of the module frame: SimpleIni in UTF-8 mode, without repeated keys
// and without multi-line values. Kept out of module_app.h so that the big SimpleIni header is
// compiled only where a document is actually read.
#pragma once

// Only the narrow-character document is used; this also spares the wide-character converter
// that SimpleIni would otherwise pull in. Debian's header hides the template bodies behind
// SI_IMPLEMENTATION (its shared library carries them and needs ICU): compile them here, hidden
// in each module like the rest of kel_common.
#ifndef SI_NO_CONVERSION
#define SI_NO_CONVERSION
#endif
#ifndef SI_IMPLEMENTATION
#define SI_IMPLEMENTATION
#endif
#include <SimpleIni.h>

struct CIniDoc : public CSimpleIniA {
    CIniDoc() : CSimpleIniA(/*isUtf8=*/true, /*multiKey=*/false, /*multiLine=*/false) {}
};
