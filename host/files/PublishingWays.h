// The ways a file is published, each made for one Site (see Publishing.h)
// and each knowing how it publishes, how it is undone and how it settles.
// Which one is used is decided by what stood at the name and what the file
// system does (see Publication):
//   created      where nothing stands, the name is given only while nothing
//                is there (a link, or a rename that never replaces);
//   swapped      the file replaced is swapped with the new one
//                (RENAME_EXCHANGE) and stays under the part name until the
//                group is in place;
//   keptAside    without the swap, the file replaced is kept under a second
//                name of the run's (a link, where a second name shows the
//                file's own number) and put back on failure;
//   irreversibly without either, a plain rename after a last check, done
//                last in a group; a message never says nothing was written
//                when something was.
#pragma once

#include "host/files/Publishing.h"

#include <memory>

namespace vantide::host {

std::unique_ptr<Way> created(Site& site);
std::unique_ptr<Way> swapped(Site& site);
// Unsupported where no second name can be given to the file replaced.
std::unique_ptr<Way> keptAside(Site& site);
std::unique_ptr<Way> irreversibly(Site& site);

} // namespace vantide::host
