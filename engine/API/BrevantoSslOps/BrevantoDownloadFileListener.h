// Progress listener of a file download, given per call and owned by the
// caller.
#pragma once

#if __has_include("BrevantoListeners.h")
#include "BrevantoListeners.h"
#else
namespace brevanto
{

class BrevantoDownloadFileListener
{
public:
    // total: expected size in bytes (0 while unknown); received: bytes so far.
    // Answer true to stop the download.
    virtual bool fireDownloadFileProgress(double total, double received) = 0;
    virtual ~BrevantoDownloadFileListener() = default;
};

} // namespace brevanto
#endif
