// The application's object for one dialog set (an INVITE or REGISTER and
// everything that follows from it). The dialog manager owns it once it is
// handed over and makes a plain one when the application gives none.
#pragma once

#include "resip/dum/Handles.h"

namespace resip
{

class AppDialogSet : public Handled
{
public:
    ~AppDialogSet() override = default;
};

} // namespace resip
