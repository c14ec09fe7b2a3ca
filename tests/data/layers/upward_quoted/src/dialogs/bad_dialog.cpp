// A dialog may not reach up into the application.
#include "app/main_window.h"
