// Marks the C entry points that R and the tests reach by name; everything else in the module is
// hidden. A building block that is exported under several family names keeps one body and lists
// its names once, as an X-macro that the block's source file expands into thin entry points.
#pragma once

#define KELVORA_API extern "C" __attribute__((visibility("default")))
