#pragma once

// How the patch reaches the data its owner embeds (the response sets): a
// function that finds a resource by name and gives its bytes and size, or
// null. The bytes stay valid and unchanged for the life of the process.

namespace DSPR {

using ResourceLookup = const char* (*)(const char* name, int& size);

} // namespace DSPR
