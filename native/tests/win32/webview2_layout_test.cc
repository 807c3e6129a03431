// The declared WebView2 interfaces against their published vtables: each
// method the shell calls (and its neighbours) sits in the slot that the
// published definition gives it, counting QueryInterface, AddRef and
// Release as slots 0 to 2. A wrong slot would call another method on
// Windows, so the expected numbers are written out here independently of
// the declarations.
#include "gtest/gtest.h"
#include "shell/win32/webview2.h"
#include "support/vtable_slot.h"

namespace kv::webview2 {
namespace {

using ::kv::testing::slot;

// slot gives the vtable index of a declared method; slots 0 to 2 are IUnknown's, so get_Settings
// at 3 is the first method ICoreWebView2 adds.
TEST(WebView2LayoutTest, WebViewSlots) {
  EXPECT_EQ(slot(&ICoreWebView2::get_Settings), 3);
  // Slots between the checked numbers are covered only indirectly: a method left out or added
  // before a later checked one would shift that one's number.
  EXPECT_EQ(slot(&ICoreWebView2::Navigate), 5);
  EXPECT_EQ(slot(&ICoreWebView2::add_NavigationStarting), 7);
  EXPECT_EQ(slot(&ICoreWebView2::add_FrameNavigationStarting), 17);
  EXPECT_EQ(slot(&ICoreWebView2::add_ProcessFailed), 25);
  EXPECT_EQ(slot(&ICoreWebView2::AddScriptToExecuteOnDocumentCreated), 27);
  EXPECT_EQ(slot(&ICoreWebView2::ExecuteScript), 29);
  EXPECT_EQ(slot(&ICoreWebView2::PostWebMessageAsJson), 32);
  EXPECT_EQ(slot(&ICoreWebView2::PostWebMessageAsString), 33);
  EXPECT_EQ(slot(&ICoreWebView2::add_WebMessageReceived), 34);
  EXPECT_EQ(slot(&ICoreWebView2::Stop), 43);
  EXPECT_EQ(slot(&ICoreWebView2::add_NewWindowRequested), 44);
  EXPECT_EQ(slot(&ICoreWebView2::get_ContainsFullScreenElement), 54);
  EXPECT_EQ(slot(&ICoreWebView2::add_WebResourceRequested), 55);
  EXPECT_EQ(slot(&ICoreWebView2::AddWebResourceRequestedFilter), 57);
  EXPECT_EQ(slot(&ICoreWebView2::remove_WindowCloseRequested), 60);
  // remove_WindowCloseRequested is at 60, and the first ICoreWebView2_2 method at 61, showing the
  // derived interface continues right after its base.
  EXPECT_EQ(slot(&ICoreWebView2_2::add_WebResourceResponseReceived), 61);
  EXPECT_EQ(slot(&ICoreWebView2_2::get_Environment), 67);
  // Each later version likewise starts one past the previous one's last checked slot: 67 then 68,
  // and 72 then 73.
  EXPECT_EQ(slot(&ICoreWebView2_3::TrySuspend), 68);
  EXPECT_EQ(slot(&ICoreWebView2_3::ClearVirtualHostNameToFolderMapping), 72);
  EXPECT_EQ(slot(&ICoreWebView2_4::add_FrameCreated), 73);
  EXPECT_EQ(slot(&ICoreWebView2_4::add_DownloadStarting), 75);
  EXPECT_EQ(slot(&ICoreWebView2_4::remove_DownloadStarting), 76);
}

// Controllers and environments count from their own slot 0, so CreateCoreWebView2Controller is at
// 3 like get_IsVisible.
TEST(WebView2LayoutTest, ControllerAndEnvironmentSlots) {
  EXPECT_EQ(slot(&ICoreWebView2Controller::get_IsVisible), 3);
  EXPECT_EQ(slot(&ICoreWebView2Controller::put_IsVisible), 4);
  EXPECT_EQ(slot(&ICoreWebView2Controller::put_Bounds), 6);
  EXPECT_EQ(slot(&ICoreWebView2Controller::MoveFocus), 12);
  EXPECT_EQ(slot(&ICoreWebView2Controller::NotifyParentWindowPositionChanged),
            23);
  EXPECT_EQ(slot(&ICoreWebView2Controller::Close), 24);
  EXPECT_EQ(slot(&ICoreWebView2Controller::get_CoreWebView2), 25);
  // The controller versions chain the same way: version 2's setter at 27, version 3 from 28,
  // version 4 from 36 after put_BoundsMode at 35.
  EXPECT_EQ(slot(&ICoreWebView2Controller2::put_DefaultBackgroundColor), 27);
  EXPECT_EQ(slot(&ICoreWebView2Controller3::get_RasterizationScale), 28);
  EXPECT_EQ(slot(&ICoreWebView2Controller3::put_BoundsMode), 35);
  EXPECT_EQ(slot(&ICoreWebView2Controller4::get_AllowExternalDrop), 36);
  EXPECT_EQ(slot(&ICoreWebView2Controller4::put_AllowExternalDrop), 37);
  EXPECT_EQ(slot(&ICoreWebView2Environment::CreateCoreWebView2Controller), 3);
  EXPECT_EQ(slot(&ICoreWebView2Environment::CreateWebResourceResponse), 4);
  EXPECT_EQ(slot(&ICoreWebView2Environment::remove_NewBrowserVersionAvailable),
            7);
  // The options interface also counts from 0 on its own; checking both 7 and 10 catches a slip
  // anywhere before the later one.
  EXPECT_EQ(
      slot(
          &ICoreWebView2EnvironmentOptions::get_TargetCompatibleBrowserVersion),
      7);
  EXPECT_EQ(slot(&ICoreWebView2EnvironmentOptions::
                     put_AllowSingleSignOnUsingOSPrimaryAccount),
            10);
}

// Only setters are listed here; a slip before any of them moves it off its number.
TEST(WebView2LayoutTest, SettingsArgumentsAndResourceSlots) {
  EXPECT_EQ(slot(&ICoreWebView2Settings::put_IsScriptEnabled), 4);
  EXPECT_EQ(slot(&ICoreWebView2Settings::put_IsWebMessageEnabled), 6);
  EXPECT_EQ(slot(&ICoreWebView2Settings::put_IsStatusBarEnabled), 10);
  EXPECT_EQ(slot(&ICoreWebView2Settings::put_AreDevToolsEnabled), 12);
  EXPECT_EQ(slot(&ICoreWebView2Settings::put_AreHostObjectsAllowed), 16);
  EXPECT_EQ(slot(&ICoreWebView2Settings::put_IsZoomControlEnabled), 18);
  EXPECT_EQ(slot(&ICoreWebView2Settings::put_IsBuiltInErrorPageEnabled), 20);
  // Slot 4, between get_Source and TryGetWebMessageAsString, is checked only through the latter
  // landing at 5.
  EXPECT_EQ(slot(&ICoreWebView2WebMessageReceivedEventArgs::get_Source), 3);
  EXPECT_EQ(
      slot(&ICoreWebView2WebMessageReceivedEventArgs::TryGetWebMessageAsString),
      5);
  EXPECT_EQ(slot(&ICoreWebView2WebResourceRequestedEventArgs::get_Request), 3);
  EXPECT_EQ(slot(&ICoreWebView2WebResourceRequestedEventArgs::put_Response), 5);
  EXPECT_EQ(
      slot(&ICoreWebView2WebResourceRequestedEventArgs::get_ResourceContext),
      7);
  EXPECT_EQ(slot(&ICoreWebView2WebResourceRequest::get_Uri), 3);
  EXPECT_EQ(slot(&ICoreWebView2WebResourceRequest::get_Headers), 9);
  EXPECT_EQ(slot(&ICoreWebView2WebResourceResponse::put_ReasonPhrase), 9);
  EXPECT_EQ(slot(&ICoreWebView2NavigationStartingEventArgs::get_Uri), 3);
  EXPECT_EQ(slot(&ICoreWebView2NavigationStartingEventArgs::put_Cancel), 8);
  EXPECT_EQ(slot(&ICoreWebView2NavigationStartingEventArgs::get_NavigationId),
            9);
  EXPECT_EQ(slot(&ICoreWebView2NewWindowRequestedEventArgs::put_Handled), 6);
  EXPECT_EQ(slot(&ICoreWebView2NewWindowRequestedEventArgs::get_WindowFeatures),
            10);
  EXPECT_EQ(slot(&ICoreWebView2DownloadStartingEventArgs::put_Cancel), 5);
  EXPECT_EQ(slot(&ICoreWebView2DownloadStartingEventArgs::put_Handled), 9);
  EXPECT_EQ(slot(&ICoreWebView2DownloadStartingEventArgs::GetDeferral), 10);
}

// The objects a page posts beside a message: the dropped files.
TEST(WebView2LayoutTest, PostedObjectSlots) {
  // The inherited method keeps its base slot in the derived interface, so a pointer to either
  // interface calls the same method; get_AdditionalObjects at 6 follows.
  EXPECT_EQ(
      slot(
          &ICoreWebView2WebMessageReceivedEventArgs2::TryGetWebMessageAsString),
      5);
  EXPECT_EQ(
      slot(&ICoreWebView2WebMessageReceivedEventArgs2::get_AdditionalObjects),
      6);
  // The posted objects are read by count and index, and each file's path comes from get_Path, the
  // first method after IUnknown.
  EXPECT_EQ(slot(&ICoreWebView2ObjectCollectionView::get_Count), 3);
  EXPECT_EQ(slot(&ICoreWebView2ObjectCollectionView::GetValueAtIndex), 4);
  EXPECT_EQ(slot(&ICoreWebView2File::get_Path), 3);
}

// Each handler adds just one method, so Invoke sits at 3, right after IUnknown's three.
TEST(WebView2LayoutTest, HandlersHaveOneInvoke) {
  EXPECT_EQ(
      slot(&ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler::Invoke),
      3);
  EXPECT_EQ(
      slot(&ICoreWebView2CreateCoreWebView2ControllerCompletedHandler::Invoke),
      3);
  EXPECT_EQ(slot(&ICoreWebView2WebMessageReceivedEventHandler::Invoke), 3);
  EXPECT_EQ(slot(&ICoreWebView2WebResourceRequestedEventHandler::Invoke), 3);
  EXPECT_EQ(slot(&ICoreWebView2NavigationStartingEventHandler::Invoke), 3);
  EXPECT_EQ(slot(&ICoreWebView2NewWindowRequestedEventHandler::Invoke), 3);
  EXPECT_EQ(slot(&ICoreWebView2DownloadStartingEventHandler::Invoke), 3);
  EXPECT_EQ(
      slot(&ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler::
               Invoke),
      3);
}

// The identifiers as the published definitions print them.
TEST(WebView2LayoutTest, InterfaceIdentifiers) {
  struct Case {
    const IID* iid;
    const wchar_t* text;
  };
  // The expected strings are written out separately from the kIid constants, in the braced form
  // StringFromGUID2 produces.
  const Case cases[] = {
      {&kIidWebView, L"{76ECEACB-0462-4D94-AC83-423A6793775E}"},
      {&kIidWebView4, L"{20D02D59-6DF2-42DC-BD06-F98A694B1302}"},
      {&kIidController, L"{4D00C0D1-9434-4EB6-8078-8697A560334F}"},
      {&kIidController2, L"{C979903E-D4CA-4228-92EB-47EE3FA96EAB}"},
      {&kIidController4, L"{97D418D5-A426-4E49-A151-E1A10F327D9E}"},
      {&kIidEnvironment, L"{B96D755E-0319-4E92-A296-23436F46A1FC}"},
      {&kIidEnvironmentOptions, L"{2FDE08A8-1E9A-4766-8C05-95A9CEB9D1C5}"},
      {&kIidEnvironmentCompletedHandler,
       L"{4E8A3389-C9D8-4BD2-B6B5-124FEE6CC14D}"},
      {&kIidControllerCompletedHandler,
       L"{6C4819F3-C9B7-4260-8127-C9F5BDE7F68C}"},
      {&kIidWebMessageReceivedEventHandler,
       L"{57213F19-00E6-49FA-8E07-898EA01ECBD2}"},
      {&kIidWebResourceRequestedEventHandler,
       L"{AB00B74C-15F1-4646-80E8-E76341D25D71}"},
      {&kIidNavigationStartingEventHandler,
       L"{9ADBE429-F36D-432B-9DDC-F8881FBD76E3}"},
      {&kIidNewWindowRequestedEventHandler,
       L"{D4C185FE-C81C-4989-97AF-2D3FA7AB5651}"},
      {&kIidDownloadStartingEventHandler,
       L"{EFEDC989-C396-41CA-83F7-07F845A55724}"},
      {&kIidAddScriptCompletedHandler,
       L"{B99369F3-9B11-47B5-BC6F-8E7895FCEA17}"},
      {&kIidWebMessageReceivedEventArgs,
       L"{0F99A40C-E962-4207-9E92-E3D542EFF849}"},
      {&kIidWebMessageReceivedEventArgs2,
       L"{06FC7AB7-C90C-4297-9389-33CA01CF6D5E}"},
      {&kIidObjectCollectionView, L"{0F36FD87-4F69-4415-98DA-888F89FB9A33}"},
      {&kIidFile, L"{F2C19559-6BC1-4583-A757-90021BE9AFEC}"},
  };
  for (const Case& c : cases) {
    wchar_t text[40] = {};
    // StringFromGUID2 writes 38 characters and a null, so the 40-character buffer holds them;
    // comparing text makes a mismatch print readably.
    StringFromGUID2(*c.iid, text, 40);
    EXPECT_STREQ(text, c.text);
  }
}

}  // namespace
}  // namespace kv::webview2
