// Every GUI library exports src/, so an angle include finds any layer.
#include <config/records.h>
