// What this process may do to files that are not its own, by the
// capabilities it holds.
#pragma once

namespace vantide::host {

// Whether this process holds `capability` (a CAP_ number) in its effective
// set: what lets it act on files that are not its own.
bool hasCapability(int capability);

} // namespace vantide::host
