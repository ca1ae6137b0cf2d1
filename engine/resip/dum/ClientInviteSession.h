#pragma once
#include "resip/dum/InviteSession.h"
