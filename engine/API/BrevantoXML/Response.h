// Outcome part of every web-service result: the status text, the status as
// a number (0 success) and the message.
#pragma once

#include "BrevantoXML/BrevantoXML.h"

#include <string>

namespace brevanto
{

class BrevantoXML::Response : public BrevantoXML_memory
{
public:
    Response() = default;
    Response(const Response&) = default;
    Response& operator=(const Response&) = default;
    virtual ~Response() = default;

    std::string err_text;
    int32_t err = 0;
    std::string msg;
};

} // namespace brevanto
