// The message record: one e-mail as the mail stores and the vMessage converter exchange it, either
// as separate properties (sourceKind 2) or as the whole RFC 822 source (sourceKind 1, sourceText).
// Attachment content is not in the record: attachment n with file name f lies in the user's
// Internet-cache folder as the file "<n><f>" (see attachment_files.h).
#pragma once

#include <cstdint>
#include <list>
#include <string>

namespace quillet {

struct attachment_item {
  std::u16string fileName;
  std::int32_t position = 0;
  std::u16string displayName;
  std::int32_t index = 0;

  bool operator==(const attachment_item&) const = default;
};

// An ordered list that owns its elements.
class CAttachList {
 public:
  using const_iterator = std::list<attachment_item>::const_iterator;

  void AddTail(const attachment_item& item) { items_.push_back(item); }
  void RemoveAll() { items_.clear(); }
  int GetCount() const { return static_cast<int>(items_.size()); }
  const_iterator begin() const { return items_.begin(); }
  const_iterator end() const { return items_.end(); }

  bool operator==(const CAttachList&) const = default;

 private:
  std::list<attachment_item> items_;
};

// The date by which Outlook marks a date as unset (1 January 4501).
inline constexpr double kNoDate = 949998.0;

struct MessageItem {
  std::int32_t alternateRecipientAllowed = 0;
  std::int32_t autoForwarded = 0;
  double reminderTime = 0;
  std::int32_t reminderSet = 0;
  double creationTime = 0;  // the Date header
  std::u16string categories;
  double lastModificationTime = 0;
  double deferredDeliveryTime = 0;
  double expiryTime = 0;
  std::int32_t importance = 0;  // 0 low, 1 normal, 2 high
  std::int32_t noAging = 0;
  std::int32_t remoteStatus = 0;
  std::u16string messageClass;
  std::int32_t sent = 0;
  std::u16string contentType;
  std::u16string contentBoundary;
  std::u16string contentCharset;
  std::u16string htmlBody;
  std::u16string dateText;
  std::int32_t submitted = 0;
  std::int32_t deleteAfterSubmit = 0;
  std::u16string bcc;
  std::int32_t saved = 0;
  std::int32_t originatorDeliveryReportRequested = 0;
  std::u16string cc;
  double receivedTime = 0;
  std::int32_t size = 0;
  std::int32_t readReceiptRequested = 0;
  std::u16string to;
  std::int32_t recipientReassignmentProhibited = 0;
  std::int32_t reminderOverrideDefault = 0;
  std::int32_t reminderPlaySound = 0;
  std::u16string reminderSoundFile;
  std::u16string votingOptions;
  double flagDueBy = 0;
  std::int32_t unRead = 0;
  std::u16string entryID;
  std::u16string votingResponse;
  std::int32_t isIPFax = 0;
  std::int32_t sensitivity = 0;
  std::u16string subject;
  std::u16string flagRequest;
  double sentOn = 0;
  std::u16string mileage;
  std::u16string billingInformation;
  std::u16string receivedByEntryID;
  std::u16string receivedByName;
  std::u16string sentOnBehalfOfName;  // when set, the display name of the From header
  std::u16string companies;
  std::u16string receivedOnBehalfOfEntryID;
  std::u16string receivedOnBehalfOfName;
  std::int32_t internetCodepage = 0;
  std::int32_t isConflict = 0;
  std::u16string replyRecipientNames;  // the In-Reply-To header
  std::int32_t outlookInternalVersion = 0;
  std::u16string outlookVersion;
  std::int32_t hasCoverSheet = 0;
  std::int32_t autoResolvedWinner = 0;
  std::u16string conversationIndex;
  std::u16string conversationTopic;
  std::int32_t enableSharedAttachments = 0;
  std::int32_t permission = 0;
  std::int32_t permissionService = 0;
  std::u16string body;  // plain text
  std::int32_t markForDownload = 0;
  std::int32_t flagIcon = 0;
  std::int32_t bodyFormat = 0;  // 2 HTML (htmlBody), otherwise plain text (body)
  std::u16string senderName;
  std::int32_t downloadState = 0;  // the vMessage reader sets 1 when a body follows the header
  std::u16string senderEmailType;
  std::u16string senderEmailAddress;
  std::u16string from;
  CAttachList attachments;
  std::int32_t quotedPrintable = 0;  // set by the vMessage writer
  std::int32_t asciiOnly = 0;        // set by the vMessage writer
  std::int32_t sourceKind = 0;       // 1 raw source, 2 properties
  std::string sourceText;
};

}  // namespace quillet
