#pragma once

// webrtcbin's library, as the files of this directory include it: it has no stable API
// in 1.22, and says so unless told that we know.

#define GST_USE_UNSTABLE_API
#include <gst/webrtc/webrtc.h>
