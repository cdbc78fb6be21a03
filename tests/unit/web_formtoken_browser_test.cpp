#include "web/FormToken.h"

#include <gtest/gtest.h>

#include "TestSupport.h"

// The refresh page comes back from the browser in the browser's own
// serialization; the token is read from either form there, while a plain
// GET still needs the field exactly as the seller centre writes it.
TEST(FormTokenFromBrowser, ReadsTheFieldAsSentOrAsTheBrowserWritesIt)
{
    const struct {
        const char *page;
        const char *browser;
        const char *http;
    } cases[] = {
        {"<input name='_tb_token_' type='hidden' value=' e1f2 '>", "e1f2", "e1f2"},
        {"<input name=\"_tb_token_\" type=\"hidden\" value=\"a9b8\">", "a9b8", ""},
        {"<input name=\"_tb_token_\" value=\"listform\">", "", ""},
        {"<html>no token</html>", "", ""},
        {"", "", ""},
    };
    for (const auto &c : cases) {
        const QString page = QString::fromUtf8(c.page);
        EXPECT_EQ(FormToken::fromBrowserManagementPage(page), QString::fromUtf8(c.browser)) << c.page;
        EXPECT_EQ(FormToken::fromManagementPage(page), QString::fromUtf8(c.http)) << c.page;
    }
}
