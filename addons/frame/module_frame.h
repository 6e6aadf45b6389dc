// The Node-API module frame that both addons share: the module registration
// with its one JavaScript function, "configure", and the module's Node-API
// version. Each addon supplies the install procedure that "configure" runs.
#pragma once

namespace tesk_addon {

// The addon's install procedure; true when its replacement is in place (or,
// for an addon that says so, not needed on this system).
bool runInstallProcedure();

}  // namespace tesk_addon
