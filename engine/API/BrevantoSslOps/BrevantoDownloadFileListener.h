// Progress listener of a file download, given per call and owned by the
// caller: fireDownloadFileProgress(total bytes expected (0 while unknown),
// bytes received so far); answer true to stop the download.
#pragma once

#include "BrevantoListeners.h"
