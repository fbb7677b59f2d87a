// Information about the application bundle the agent runs from.
#pragma once

#include <string>

class ApplicationInfoInterface
{
public:
    virtual std::string getAppName() = 0;
    virtual std::string getAppVersion() = 0;
    virtual std::string getBuildVersion() = 0;
    virtual std::string getResourceFilePath(const std::string& name, const std::string& type) = 0;

protected:
    ~ApplicationInfoInterface() = default;
};

class ApplicationInfo : public ApplicationInfoInterface
{
public:
    // Over the bundle of the running executable.
    ApplicationInfo();
    // Over the bundle at `bundleRoot` (the folder that holds "Contents").
    explicit ApplicationInfo(std::string bundleRoot);
    virtual ~ApplicationInfo() = default;

    std::string getAppName() override;
    std::string getAppVersion() override;
    std::string getBuildVersion() override;
    // <bundle>/Contents/Resources/<name>.<type>, or "" when there is no such file.
    std::string getResourceFilePath(const std::string& name, const std::string& type) override;

    // The bundle root ("" when the executable lies in no bundle).
    const std::string& getBundlePath() const { return m_bundleRoot; }

private:
    std::string m_bundleRoot;
};
