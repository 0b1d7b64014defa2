// The program: the windows in their order and the UI loop until the main
// window closes. The program folder is what ResolveProgramDir decides
// (LUMORA_HOME, the executable's folder, the user's data folder).
#include <QApplication>

#include "LumoraDefs.h"
#include "LumoraMainFrm.h"
#include "PathesFrm.h"
#include "Platform.h"
#include "PwdFrm.h"
#include "WinUi.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  winui::InstallLook(app);
  app.setApplicationName(QString::fromStdString(plat::Cp1250ToUtf8(kAppTitle)));
  ProgramDirs();  // fixed before the table layer starts
  TLumoraMainForm form;
  auto* pathes = new TPathesForm(&form);
  auto* pwd = new TPwdForm(&form);
  form.SetDialogs(pathes, pwd);
  form.show();
  return app.exec();
}
