// The simulator builds its datagrams itself, never with the tool's encoder.
#include "protocol/entry_codec.h"
