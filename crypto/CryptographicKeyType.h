#pragma once

// Which key a container is made with; the values are shared with the dialogs that let
// the user choose one.
enum CryptographicKeyType { RandomKeyType = 1, SynchroKeyType = 2, CorporateKeyType = 4 };
