// The scripts the shell hands to the page, run in a real JavaScript engine.
#include <gtest/gtest.h>

#include "shell/window/page_bridge.h"
#include "tests/shell/window/page_script.h"
#include "tests/shell/window/window_fixture.h"

namespace quintark::window_test {
namespace {

using nlohmann::json;

// The element's value and the events it received after the shell's script ran.
const std::string kPageSetup =
    "var events=[];"
    "var Event=class{constructor(type,init){this.type=type;this.bubbles=!!(init&&init.bubbles);}};"
    "var input={value:'',disabled:false,dispatchEvent(e){events.push(e.type+(e.bubbles?' bubbling':''));return "
    "true;}};"
    "var document={getElementById(id){return id==='firmware-path'?input:null;}};";
const std::string kReadBack = "JSON.stringify({value:input.value,events:events})";

class FirmwareInPage : public WindowFixture {
 protected:
  void SetUp() override {
    launch();
    showPage();
  }
};

TEST_F(FirmwareInPage, TheChosenPathReachesThePageExactly) {
  const std::string path =
      "/Users/ivan/Мои прошивки/it's a \"quoted\" back\\slash\nline \u2028sep\u2029 iPhone15,2_17.4.IPSW";
  ASSERT_TRUE(webView().postMessage("chooseFirmware", json::object(), {true, kOrigin}));
  window().answerOpenPanel(std::vector<std::filesystem::path>{path});
  ASSERT_EQ(webView().evaluations.size(), 1u);

  // Run in a JavaScript engine, it sets the value and fires input, then change.
  json page = json::parse(runInPage(kPageSetup, webView().evaluations[0].script, kReadBack));
  EXPECT_EQ(page["value"], path);
  EXPECT_EQ(page["events"], json::array({"input bubbling", "change bubbling"}));
}

TEST(FirmwareScript, LeavesADisabledOrMissingElementAlone) {
  std::string script = *firmwareResultScript("/fw/a.ipsw");
  json disabled = json::parse(runInPage(kPageSetup + "input.disabled=true;", script, kReadBack));
  EXPECT_EQ(disabled["value"], "");
  EXPECT_EQ(disabled["events"], json::array());

  EXPECT_EQ(runInPage(kPageSetup + "document={getElementById(){return null;}};", script, "'no error'"),
            "no error");
}

}  // namespace
}  // namespace quintark::window_test
