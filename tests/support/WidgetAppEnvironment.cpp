// Widget tests need a QApplication (offscreen under CTest); gtest_main provides main(), so the
// application lives in a global test environment.

#include <QApplication>

#include <gtest/gtest.h>

#include <memory>

namespace {

class WidgetAppEnvironment final : public ::testing::Environment
{
public:
    void SetUp() override
    {
        static int argc = 1;
        static char name[] = "kq-widget-test";
        static char* argv[] = {name, nullptr};
        m_app = std::make_unique<QApplication>(argc, argv);
    }
    void TearDown() override { m_app.reset(); }

private:
    std::unique_ptr<QApplication> m_app;
};

[[maybe_unused]] ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new WidgetAppEnvironment);

} // namespace
