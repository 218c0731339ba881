// The two modem control lines that the component sets.
#pragma once

namespace tervane::port {

enum class ModemLine { Dtr, Rts };

} // namespace tervane::port
