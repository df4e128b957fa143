#pragma once

namespace host {

// Opens /dev/null on each of descriptors 0, 1 and 2 that is not open, before anything else
// opens a file or pipe, so that none of ours takes a standard stream's number. It is opened
// read-only: a closed keyboard then reads as input that ended, and a write to a closed screen
// or standard error fails as it would have, so neither is taken for written.
void claimStandardDescriptors();

}  // namespace host
