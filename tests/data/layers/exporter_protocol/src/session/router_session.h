#pragma once
#include "protocol/protocol.h"
