// A monitor may not reach up into the application, not even by a path.
#include "../app/main_window.h"
