// The messages of a scripted phone that runs SyncML 1.1 sessions in XML as the SyncML server
// (SyncEvolution's form: SyncHdr Target "/", Source the server's id), for the tests of the SyncML
// client engine, in process and over the radio.
#pragma once

#include <string>

namespace tarnwell::sync_testing {

inline constexpr char kPhoneServerId[] = "sync4j-server";

// The session number is fixed at 7, so all messages built here belong to one session and differ by
// MsgID. Both optional parts are complete elements inserted as given, and cred comes before meta,
// the order the SyncML DTD asks for.
inline std::string Header(int msg, const std::string& meta = "", const std::string& cred = "") {
  return "<SyncHdr><VerDTD>1.1</VerDTD><VerProto>SyncML/1.1</VerProto><SessionID>7</SessionID><MsgID>" +
         std::to_string(msg) + "</MsgID><Target><LocURI>/</LocURI></Target><Source><LocURI>" + kPhoneServerId +
         "</LocURI></Source>" + cred + meta + "</SyncHdr>";
}
// Meant for Header's meta argument; it is not a message by itself.
inline std::string MaxMsgSize(int size) {
  return "<Meta><MaxMsgSize xmlns=\"syncml:metinf\">" + std::to_string(size) + "</MaxMsgSize></Meta>";
}
// With final false the Final element is left out, which tells the receiver that the package goes
// on in another message.
inline std::string Message(const std::string& header, const std::string& body, bool final = true) {
  return "<?xml version=\"1.0\"?><SyncML xmlns=\"SYNCML:SYNCML1.1\">" + header + "<SyncBody>" + body +
         (final ? "<Final/>" : "") + "</SyncBody></SyncML>";
}
// Package 0 as SyncEvolution sends it for SyncML 1.1.
inline std::string InitialAlert(const std::string& meta = "", const std::string& store = "Contacts",
                                const std::string& type = "text/x-vcard") {
  // The meta argument goes into the header, for example MaxMsgSize(4096), and not into the alert's
  // own Meta.
  return Message(Header(1, meta), "<Alert><CmdID>1</CmdID><Data>206</Data><Item><Source><LocURI>" + store +
                                      "</LocURI></Source><Meta><Type xmlns=\"syncml:metinf\">" + type +
                                      "</Type></Meta></Item></Alert>");
}
// The extra elements land between Cmd and Data, where the DTD puts TargetRef, SourceRef and Chal.
inline std::string Status(int id, int msgRef, const std::string& cmdRef, const std::string& cmd,
                          const std::string& code, const std::string& extra = "") {
  return "<Status><CmdID>" + std::to_string(id) + "</CmdID><MsgRef>" + std::to_string(msgRef) + "</MsgRef><CmdRef>" +
         cmdRef + "</CmdRef><Cmd>" + cmd + "</Cmd>" + extra + "<Data>" + code + "</Data></Status>";
}
// Carries only Next, the form in which a Status echoes the anchor of an Alert.
inline std::string AnchorItem(const std::string& next) {
  return "<Item><Data><Anchor xmlns=\"syncml:metinf\"><Next>" + next + "</Next></Anchor></Data></Item>";
}
// CmdID is fixed at 3, so other commands in the same message need other numbers.
inline std::string ServerAlert(const std::string& code, const std::string& last, const std::string& next) {
  return "<Alert><CmdID>3</CmdID><Data>" + code +
         "</Data><Item><Target><LocURI>Contacts</LocURI></Target><Source><LocURI>Contacts</LocURI></Source>"
         "<Meta><Anchor xmlns=\"syncml:metinf\"><Last>" +
         last + "</Last><Next>" + next + "</Next></Anchor></Meta></Item></Alert>";
}
// The data is inserted unescaped, so a caller must escape any "<" or "&" itself. For an object
// sent in chunks, more marks a chunk that is not the last, and meta can add the Size beside the
// Type.
inline std::string Add(int id, const std::string& guid, const std::string& data, const std::string& meta = "",
                       bool more = false) {
  return "<Add><CmdID>" + std::to_string(id) + "</CmdID><Meta><Type xmlns=\"syncml:metinf\">text/x-vcard</Type>" +
         meta + "</Meta><Item><Source><LocURI>" + guid + "</LocURI></Source><Data>" + data + "</Data>" +
         (more ? "<MoreData/>" : "") + "</Item></Add>";
}
// Uses CmdID 5, which lets it share a message with ServerAlert's 3. The nested commands need
// numbers of their own, as in Sync(Add(6, guid, card)).
inline std::string Sync(const std::string& commands) {
  return "<Sync><CmdID>5</CmdID><Target><LocURI>Contacts</LocURI></Target><Source><LocURI>Contacts</LocURI></Source>" +
         commands + "</Sync>";
}

}  // namespace tarnwell::sync_testing
