// Another station of the SQL tests: its own process with its own connection
// to the stand-in server, driven over pipes. One command a line, one answer
// a line ("ok ..." or "err ...").
//   connect <server>            host,port; login "lumora"/"heslo"
//   login <user>                sp_bfLogin, answers the ACID
//   lock <acid> <table> <row>   sp_bfLockRow in Vexal_Root, answers its value
//   mark <acid> <table>         sp_bfWriteTabChangeMark
//   unlock <acid> <table> <row> sp_bfUnlockRow
//   exec <statement>            runs one statement, answers the rows it changed
#include <iostream>
#include <sstream>
#include <string>

#include "../SqlLogon.h"
#include "AdoOdbc.h"
#include "SqlConnect.h"
#include "bfbase.h"

using namespace lumora::sql;

namespace {

TAdoCommand Proc(TAdoConnection& c, const std::string& name) {
  TAdoCommand cmd;
  cmd.ActiveConnection = &c;
  cmd.CommandType = adCmdStoredProc;
  cmd.CommandText = "[Vexal]..[" + name + "]";
  cmd.Append(TAdoCommand::CreateParameter("@RETURN_VALUE", adInteger, adParamReturnValue, 4));
  return cmd;
}

}  // namespace

int main() {
  TAdoConnection c;
  for (std::string line; std::getline(std::cin, line);) {
    std::istringstream in(line);
    std::string cmd;
    in >> cmd;
    try {
      if (cmd == "connect") {
        std::string server;
        in >> server;
        sqltest::UseTestLogon(server);
        std::cout << (SqlConnect(c, OdbcConnectionString()) == 0 ? "ok" : "err connect") << std::endl;
      } else if (cmd == "login") {
        std::string user;
        in >> user;
        TAdoCommand p = Proc(c, "sp_bfLogin");
        p.Append(TAdoCommand::CreateParameter("@CurrACID", adInteger, adParamInput, 4, TAdoValue::Int(0)));
        p.Append(
            TAdoCommand::CreateParameter("UserName", adVarChar, adParamInput, 128, TAdoValue::Text(user)));
        p.Execute(adCmdStoredProc);
        std::cout << "ok " << p.Parameter("@RETURN_VALUE").Value.AsInt() << std::endl;
      } else if (cmd == "exec") {
        std::string sql;
        std::getline(in, sql);
        int64_t affected = 0;
        c.Execute(sql, &affected, adCmdText);
        std::cout << "ok " << affected << std::endl;
      } else if (cmd == "lock" || cmd == "mark" || cmd == "unlock") {
        int acid = 0, row = 0;
        std::string table;
        in >> acid >> table >> row;
        TAdoCommand p = Proc(c, cmd == "lock"     ? "sp_bfLockRow"
                                : cmd == "unlock" ? "sp_bfUnlockRow"
                                                  : "sp_bfWriteTabChangeMark");
        p.Append(TAdoCommand::CreateParameter("@ACID", adInteger, adParamInput, 4, TAdoValue::Int(acid)));
        p.Append(TAdoCommand::CreateParameter("Catalog", adVarChar, adParamInput, 256,
                                              TAdoValue::Text("Vexal_Root")));
        p.Append(TAdoCommand::CreateParameter("Table", adVarChar, adParamInput, 256, TAdoValue::Text(table)));
        if (cmd != "mark")
          p.Append(TAdoCommand::CreateParameter("@Row", adInteger, adParamInput, 4, TAdoValue::Int(row)));
        if (cmd == "lock")
          p.Append(TAdoCommand::CreateParameter("Type", adVarChar, adParamInput, 1, TAdoValue::Text("R")));
        p.Execute(adCmdStoredProc);
        std::cout << "ok " << p.Parameter("@RETURN_VALUE").Value.AsInt() << std::endl;
      } else {
        std::cout << "err unknown command" << std::endl;
      }
    } catch (const std::exception& e) {
      std::cout << "err " << e.what() << std::endl;
    }
  }
  return 0;
}
