// Base of every JSON data-transfer object of the web API.
//
// Each object keeps the JSON key of every member as a text member of its own
// (m_<Key>Key) and the value as a public data member (m_<Key>). Objects are
// written with their keys in ascending byte order: the JSON library's object
// keeps its members sorted.
#pragma once

#include <cpprest/json.h>

#include <string>

namespace wsxcommunication
{
class Dto
{
public:
    virtual void fromJson(web::json::value value) = 0;
    virtual web::json::value toJson() const = 0;

    // toJson() in the library's compact text form.
    std::string toJsonString() const;

protected:
    ~Dto() = default;
};
} // namespace wsxcommunication
