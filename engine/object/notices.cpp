// The host's way to the engine's notices for the operator (a session file
// that cannot be written, old sessions removed): a plain entry point, so a
// host that does not know it loses nothing.
#include "codepage.h"
#include "session_retention.h"
#include "velwin/zorvabot.h"

extern "C" VELWIN_API char16_t* VelwinTakeNotice() {
    std::string text;
    if (!velwin::take_host_notice(text)) return nullptr;
    return velwin::from_cp1252(text);
}
