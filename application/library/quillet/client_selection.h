// Which mail programs the machine carries and which one the user prefers for each item kind:
// Outlook from version 11 on for every kind, Outlook Express on Windows 5.1 and 5.2 for contacts
// and mail, Windows Mail (with Windows Calendar) on Windows 6.0 for contacts, mail and calendar.
// The preference lives in the data folder's "Quenlan_client.config" or "Quenlan_server.config".
// The probes run anew on every call.
#pragma once

namespace quillet {

// Item kinds, one bit each, and the masks of the programs.
inline constexpr int kKindContacts = 1;
inline constexpr int kKindInbox = 2;
inline constexpr int kKindOutbox = 4;
inline constexpr int kKindSentMail = 8;
inline constexpr int kKindNotes = 16;
inline constexpr int kKindCalendar = 32;
inline constexpr int kOutlookKinds = 63;
inline constexpr int kOutlookExpressKinds = 15;
inline constexpr int kWindowsMailKinds = 47;

// 0 when "Outlook.Application" is not registered, else the highest of the Office versions 9 to
// 12 whose HKLM "SOFTWARE\Microsoft\Office\<n>.0" key holds an "Outlook" subkey (0 for none).
int GetOutlookVersion();

// The machine's Windows version as a code: 0 not NT or before 5.0; 1 for 5.0; 2 for 5.1;
// 3 for 5.2; 4 for 6.0; 5 for any later version.
int GetWindowsVersionCode();

}  // namespace quillet
