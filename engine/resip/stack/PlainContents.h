#pragma once
#include "resip/stack/Contents.h"
