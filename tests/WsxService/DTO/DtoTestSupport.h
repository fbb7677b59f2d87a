// Helpers shared by the data-transfer object tests.
#pragma once

#include "WsxService/Configuration.h"

#include <cpprest/json.h>
#include <gtest/gtest.h>

#include <string>

// Pins the application version that every new reply envelope copies.
class VersionFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_saved = Configuration::m_Version;
        Configuration::m_Version = "9.8.7";
    }
    void TearDown() override { Configuration::m_Version = m_saved; }

private:
    std::string m_saved;
};

inline web::json::value parseJson(const std::string& text)
{
    return web::json::value::parse(text);
}

// The text of the exception that `action` throws, or "" when it throws none.
template <typename Action>
std::string thrownText(Action&& action)
{
    try
    {
        action();
    }
    catch (const std::exception& error)
    {
        return error.what();
    }
    return std::string();
}
