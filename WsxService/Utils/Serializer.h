// Key-value store over a property-tree file. Every read loads the whole file
// and every write rewrites it; nothing is cached.
#pragma once

#include "InternalCommon/WsxException.h"

#include <boost/property_tree/ptree.hpp>

#include <mutex>
#include <string>

namespace wsxutils
{
class Serializer
{
public:
    explicit Serializer(std::string path) : m_path(std::move(path)) {}
    virtual ~Serializer() = default;

    virtual bool loadPropertyTree(const std::string& path, boost::property_tree::ptree& tree) = 0;
    virtual void savePropertyTree(const std::string& path, const boost::property_tree::ptree& tree) = 0;

    // The value at `key`; `defaultValue` when absent or not convertible.
    // Throws WsxException -15 when the file cannot be read.
    template <typename T>
    T readValue(const std::string& key, const T& defaultValue)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        boost::property_tree::ptree tree;
        if (!loadPropertyTree(m_path, tree))
            throw WsxException(WsxException::ErrorReadingFile);
        return tree.get<T>(key, defaultValue);
    }

    // Load (an unreadable file counts as empty), put, save.
    template <typename T>
    void writeValue(const std::string& key, const T& value)
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        boost::property_tree::ptree tree;
        if (!loadPropertyTree(m_path, tree))
            tree.clear();
        tree.put(key, value);
        savePropertyTree(m_path, tree);
    }

protected:
    std::mutex m_mutex;
    std::string m_path;
};

class XmlSerializer : public Serializer
{
public:
    explicit XmlSerializer(std::string path) : Serializer(std::move(path)) {}

    bool loadPropertyTree(const std::string& path, boost::property_tree::ptree& tree) override;
    // Written to a temporary file and renamed over the old one.
    void savePropertyTree(const std::string& path, const boost::property_tree::ptree& tree) override;
};
} // namespace wsxutils
