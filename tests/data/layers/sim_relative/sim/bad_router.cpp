// A path out of sim/ reaches the tool's configuration all the same.
#include "../src/config/records.h"
