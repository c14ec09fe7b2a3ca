#pragma once
#include "../transport/socket.h"
#include <string>
