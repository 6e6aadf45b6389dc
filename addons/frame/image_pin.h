// Keeping an addon's own image loaded until the process ends. A replaced
// method points into the image that holds its replacement, so the image must
// outlive every caller of the method: Node unloads an addon (dlclose) when the
// last environment that loaded it ends, a worker thread's for example, and on
// macOS dyld does unmap a bundle that holds Objective-C code but no Swift.
#pragma once

namespace tesk_addon {

// Marks the image that holds this code as never to be unloaded: the dynamic
// loader finds the image by one of its own addresses, and the image is opened
// again, without loading anything, with RTLD_NODELETE (honoured by glibc and by
// dyld alike). The reference taken is released at once: the mark stays.
// False when the image cannot be found or marked; then nothing may point into
// it beyond its own lifetime.
bool pinThisImage();

}  // namespace tesk_addon
