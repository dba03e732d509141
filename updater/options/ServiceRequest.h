#pragma once

#include <QString>

struct UpdateRequest;
struct UpdaterOptions;

// The request of a command line with its service options applied (UpdaterOptions.h), and
// the checks that need no device, made before the port is opened:
// - --backup DIR: DIR may take a new backup (BackupCheck::checkNewFolder); with the update's
//   parameters the update must have work (FW or PW);
// - --restore DIR: the backup in DIR is whole (BackupCheck::loadBackup); the request is then
//   an update FW FR PW PR of DIR's firmware.bin and project.bin, with their bytes as read
//   and checked here;
// - --compare: FW and PW name what is compared, each read back (FR and PR are ignored);
// - --read-settings --pargen FILE: nothing is at FILE yet and its folder exists.
// Without service options the request is the parameters' own. Returns UpdateExit::kSucceeded
// when the run may go on, UpdateExit::kRefused with *reason otherwise.
int serviceRequest(const UpdaterOptions &options, UpdateRequest *request, QString *reason);
