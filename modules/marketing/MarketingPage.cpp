/*
 * Builds the mass-sending page, a side bar beside a stack of pages, and carries a campaign from
 * its compose fields to the service. A channel's pages are numbered channel * 3 plus 0 for
 * compose, 1 for sent and 2 for drafts, and much of the code relies on that. Sending saves the
 * fields, covers the charge, asks the person and then submits, with a refund when the answer is
 * no. The campaign ids, m_mailFile and m_editMode decide whether a save makes a new campaign or
 * updates a stored one, and m_sending allows one send at a time.
 */
#include "MarketingPage.h"

#include "AddressLabelPanel.h"
#include "CampaignListPanel.h"
#include "CampaignSubmission.h"
#include "MailEditorPanel.h"
#include "MailTextEdit.h"
#include "MarketingDialogs.h"
#include "RecipientBar.h"
#include "SentCampaigns.h"

#include "db/LocalDatabase.h"
#include "rules/AddressRules.h"
#include "rules/Gbk.h"
#include "ui/FormRunner.h"
#include "ui/Hint.h"
#include "ui/MessageDialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateEdit>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace {
// These limits are GBK bytes, not characters. A Chinese character takes 2 and an ASCII one 1, so
// 45 bytes hold 22 Chinese characters and one letter, and 255 hold 127 and one letter.
constexpr int kSubjectBytes = 45;
constexpr int kReceiptBytes = 100;
constexpr int kSmsBytes = 255;

// Line breaks travel and count as CR LF, as the service counts them.
QString smsText(const QPlainTextEdit* edit)
{
    // The editor yields bare LF, so "a", a line break and "b" become four characters here. Text
    // going back into the editor has its CR removed again, in showSmsCount() and openDraft().
    return edit->toPlainText().replace(u'\n', QStringLiteral("\r\n"));
}

int gbkBytes(const QString& text)
{
    return int(rules::gbkLength(text.toUtf8().toStdString()));
}

// Typing beyond the box's GBK byte limit is undone.
void limitGbkBytes(QLineEdit* edit, int limit)
{
    // The last text within the limit is kept in a property of the box itself, so each box
    // remembers its own. Text set by the program passes through here too.
    QObject::connect(edit, &QLineEdit::textChanged, edit, [edit, limit](const QString& text) {
        if (gbkBytes(text) <= limit) {
            edit->setProperty("acceptedText", text);
            return;
        }
        // The cursor is read first because setText moves it. That call triggers this handler
        // again, but with a text already accepted, so the nesting ends there. The restored text
        // may be shorter, hence the clamp on the position.
        const int cursor = edit->cursorPosition();
        edit->setText(edit->property("acceptedText").toString());
        edit->setCursorPosition(qMin(cursor, int(edit->text().size())));
    });
}

// Rows follow the channel numbers, with the address labels last, and columns follow the page
// order. openItem() turns row and column into a page number, so moving an entry changes which page
// it opens.
const char* const kSections[4][3] = {
    {"群发邮件", "已发邮件", "草稿箱"},
    {"群发短信", "已发短信", "草稿箱"},
    {"群发传真", "已发传真", "草稿箱"},
    {"打地址条", nullptr, nullptr},
};
const char* const kSectionTitles[4] = {"邮件群发", "短信群发", "传真群发", "直邮营销"};
// Qt separates filters with ";;", so the file dialog offers these types one at a time and not as a
// single combined filter.
const QString kFileFilter = QStringLiteral("*.doc;;*.docx;;*.xls;;*.xlsx;;*.rtf;;*.tif;;*.ppt;;*.pptx;;*.txt;;*.pdf;;"
                                           "*.jpg;;*.bmp;;*.gif");

QPushButton* button(QWidget* parent, const QString& name, const QString& caption)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(name);
    return b;
}

QLineEdit* lineEdit(QWidget* parent, const QString& name)
{
    auto* e = new QLineEdit(parent);
    e->setObjectName(name);
    return e;
}

// "插入称呼：" and one button per greeting field. The buttons take no focus, so a click
// inserts where the person was typing.
QHBoxLayout* greetingChipRow(QWidget* parent, const QString& prefix, QList<QPushButton*>& chips)
{
    // Created without a parent; the caller's addLayout takes ownership. The chips are appended in
    // field order so that the caller can connect each one.
    auto* row = new QHBoxLayout;
    auto* label = new QLabel(QStringLiteral("插入称呼："), parent);
    label->setToolTip(QStringLiteral("发送时换成每个收件人的公司名称或联系人；没有时用“|”后面的文字"));
    row->addWidget(label);
    const QStringList fields = greetingChips();
    for (int n = 0; n < fields.size(); ++n) {
        auto* chip = button(parent, prefix + QString::number(n), fields[n]);
        chip->setFocusPolicy(Qt::NoFocus);
        chip->setToolTip(label->toolTip());
        chip->setStyleSheet(QStringLiteral("QPushButton { border: 1px solid #8fb4e0; border-radius: 9px; background: #eef5ff; "
                                           "padding: 1px 8px; } QPushButton:hover { background: #dbe9ff; }"));
        row->addWidget(chip);
        chips.append(chip);
    }
    row->addStretch();
    return row;
}
} // namespace

MarketingPage::MarketingPage(QWidget* parent)
    : ModulePage(QStringLiteral("MarketingPage"), QStringLiteral("营销群发"), parent)
{
    sideBar = new QTreeWidget(this);
    sideBar->setObjectName(QStringLiteral("sideBar"));
    sideBar->setHeaderHidden(true);
    sideBar->setFixedWidth(170);
    sideBar->setRootIsDecorated(false);
    for (int s = 0; s < 4; ++s) {
        auto* section = new QTreeWidgetItem(sideBar, {QString::fromUtf8(kSectionTitles[s])});
        // Enabled but not selectable, so the highlight can rest on the entries below a title and
        // not on the title.
        section->setFlags(Qt::ItemIsEnabled);
        QFont bold = section->font(0);
        bold.setBold(true);
        section->setFont(0, bold);
        for (const char* item : kSections[s]) {
            // The label section has one entry; its null places are skipped.
            if (item)
                new QTreeWidgetItem(section, {QString::fromUtf8(item)});
        }
    }
    sideBar->expandAll();
    // A title has no parent item and is ignored. The signal comes from mouse clicks, so showPage()
    // can set the current item without opening the page a second time.
    connect(sideBar, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* item) {
        if (QTreeWidgetItem* section = item->parent())
            openItem(sideBar->indexOfTopLevelItem(section), section->indexOfChild(item));
    });

    pages = new QStackedWidget(this);
    pages->setObjectName(QStringLiteral("pages"));
    // Pages are added in number order, which makes the stack index equal to the page number.
    // showPage() and currentPage() depend on that.
    for (int page = 0; page <= GuidePage; ++page) {
        QWidget* widget = nullptr;
        switch (page) {
        case MailPage:
            widget = buildMailPage();
            break;
        case SmsPage:
            widget = buildSmsPage();
            break;
        case FaxPage:
            widget = buildFaxPage();
            break;
        case LabelPage:
            widget = new AddressLabelPanel(db(), this);
            widget->setObjectName(QStringLiteral("labelPanel"));
            break;
        case GuidePage:
            widget = buildGuidePage();
            break;
        default: {
            // Page 5, for example, gives channel 5 / 3 = 1, SMS, and remainder 2, the drafts; page
            // 4 gives the same channel's sent list.
            const Channel channel = Channel(page / 3);
            auto* list = new CampaignListPanel(channel, page % 3 == 2, this);
            list->setObjectName(QStringLiteral("campaignList%1").arg(page));
            connectList(list);
            // Appended in page order, which campaignList() relies on to turn a page number back
            // into a list.
            m_lists.append(list);
            widget = list;
        }
        }
        pages->addWidget(widget);
    }
    auto* row = new QHBoxLayout;
    row->addWidget(sideBar);
    row->addWidget(pages, 1);
    frameLayout()->addLayout(row, 1);

    // Needs the three recipient bars, so it comes after the loop that builds the pages.
    fillGroups();
    // Only the value "1" brings up the guide; a setting that is absent or different starts with an
    // empty mail.
    if (readSysVar(db(), QStringLiteral("marketsend")) == QLatin1String("1")) {
        showPage(GuidePage);
    } else {
        openItem(0, 0);
    }
}

QWidget* MarketingPage::buildMailPage()
{
    auto* page = new QWidget(this);
    mailRecipients = new RecipientBar(Channel::Mail, page);
    mailRecipients->setObjectName(QStringLiteral("mailRecipients"));
    subjectEdit = lineEdit(page, QStringLiteral("subjectEdit"));
    limitGbkBytes(subjectEdit, kSubjectBytes);
    attachButton = button(page, QStringLiteral("attachButton"), QStringLiteral("增加附件"));
    attachmentList = new QListWidget(page);
    attachmentList->setObjectName(QStringLiteral("attachmentList"));
    attachmentList->setMaximumHeight(64);
    attachmentList->setContextMenuPolicy(Qt::CustomContextMenu);
    mailEditor = new MailEditorPanel(page);
    mailEditor->setObjectName(QStringLiteral("mailEditor"));
    receiptCheck = new QCheckBox(QStringLiteral("设置回执"), page);
    receiptCheck->setObjectName(QStringLiteral("receiptCheck"));
    receiptHelpButton = button(page, QStringLiteral("receiptHelpButton"), QStringLiteral("?"));
    receiptHelpButton->setFixedWidth(28);
    receiptCountBox = new QComboBox(page);
    receiptCountBox->setObjectName(QStringLiteral("receiptCountBox"));
    // Listed from three down to one, so the number of options is 3 minus the index. composition(),
    // openDraft() and showReceiptOptions() all count on this order.
    receiptCountBox->addItems({QStringLiteral("3个回执选项"), QStringLiteral("2个回执选项"), QStringLiteral("1个回执选项")});
    for (int n = 0; n < 3; ++n) {
        receiptEdits[n] = lineEdit(page, QStringLiteral("receiptEdit%1").arg(n));
        receiptEdits[n]->setPlaceholderText(QStringLiteral("回执选项%1").arg(n + 1));
        limitGbkBytes(receiptEdits[n], kReceiptBytes);
        replyMailButtons[n] = button(page, QStringLiteral("replyMailButton%1").arg(n), QStringLiteral("..."));
        replyMailButtons[n]->setToolTip(QStringLiteral("给选择此回执选项的客户自动回复邮件"));
        replyMailButtons[n]->setFixedWidth(32);
        // n is captured by value, so each button keeps its own option number after the loop has
        // ended.
        connect(replyMailButtons[n], &QPushButton::clicked, this, [this, n] { editReplyMail(n); });
    }
    sendMailButton = button(page, QStringLiteral("sendMailButton"), QStringLiteral("发送"));
    testMailButton = button(page, QStringLiteral("testMailButton"), QStringLiteral("发送测试"));
    testMailButton->setToolTip(QStringLiteral("先发一份给自己看看（个人资料中的地址），按一个收件人收费"));
    saveMailButton = button(page, QStringLiteral("saveMailButton"), QStringLiteral("保存"));
    QList<QPushButton*> chips;
    QHBoxLayout* chipRow = greetingChipRow(page, QStringLiteral("mailGreetingChip"), chips);

    auto* grid = new QGridLayout(page);
    grid->addWidget(mailRecipients, 0, 0, 1, 4);
    grid->addWidget(new QLabel(QStringLiteral("邮件主题："), page), 1, 0);
    grid->addWidget(subjectEdit, 1, 1, 1, 3);
    grid->addWidget(attachButton, 2, 0, Qt::AlignTop);
    grid->addWidget(attachmentList, 2, 1, 1, 3);
    grid->addLayout(chipRow, 3, 0, 1, 4);
    grid->addWidget(mailEditor, 4, 0, 1, 4);
    auto* receipts = new QHBoxLayout;
    receipts->addWidget(receiptCheck);
    receipts->addWidget(receiptHelpButton);
    receipts->addWidget(receiptCountBox);
    for (int n = 0; n < 3; ++n) {
        receipts->addWidget(receiptEdits[n], 1);
        receipts->addWidget(replyMailButtons[n]);
    }
    grid->addLayout(receipts, 5, 0, 1, 4);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(testMailButton);
    buttons->addWidget(sendMailButton);
    buttons->addWidget(saveMailButton);
    grid->addLayout(buttons, 6, 0, 1, 4);
    // Row 4 holds the editor, which takes the spare height when the window grows.
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(3, 1);

    for (QPushButton* chip : chips) {
        connect(chip, &QPushButton::clicked, this, [this, chip] {
            // Into the subject when the person is writing it, otherwise into the body.
            if (subjectEdit->hasFocus()) {
                // The insertion passes through the subject's byte limit: a greeting that would go
                // beyond 45 bytes is undone as a whole, not cut in the middle.
                subjectEdit->insert(chip->text());
            } else {
                mailEditor->editor->insertPlainText(chip->text());
                mailEditor->editor->setFocus();
            }
        });
    }

    connect(attachButton, &QPushButton::clicked, this, [this] {
        // Tested before the file dialog opens, so nobody picks a file in vain. addAttachment()
        // tests again for callers that come another way.
        if (attachmentList->count() >= kMaxAttachments) {
            showDialog(QStringLiteral("每封邮件最多只能添加“%1”个附件，您已经添加了“%2”个").arg(kMaxAttachments).arg(attachmentList->count()),
                Warning);
            return;
        }
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("增加附件"), QString(), kFileFilter);
        if (!path.isEmpty())
            addAttachment(path);
    });
    connect(attachmentList, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addAction(QStringLiteral("删除"), this, &MarketingPage::removeAttachment);
        // The position arrives in the viewport's coordinates, so it is the viewport that must map
        // it to the screen.
        menu.exec(attachmentList->viewport()->mapToGlobal(at));
    });
    connect(receiptCheck, &QCheckBox::toggled, this, &MarketingPage::toggleReceipts);
    connect(receiptCountBox, &QComboBox::currentIndexChanged, this, &MarketingPage::showReceiptOptions);
    connect(receiptHelpButton, &QPushButton::clicked, this, [] {
        showHintDialog(QStringLiteral("回执选项就是在您发出的邮件里预设几个给客户反馈的选项，一般有如下几种：\r\n\r\n"
                                      "A 我们最近刚好有这类采购计划，请尽快与我们联系\r\n\r\n"
                                      "B 我们以后会有这类需求，可与我们保持联系\r\n\r\n"
                                      "C  我们没有这类需求，请以后别再联系"),
            QStringLiteral("回执选项"));
    });
    connect(sendMailButton, &QPushButton::clicked, this, &MarketingPage::sendMail);
    connect(testMailButton, &QPushButton::clicked, this, [this] { sendTest(Channel::Mail); });
    // The page changes to the drafts after a successful save only; otherwise the person stays with
    // the text and the error just shown.
    connect(saveMailButton, &QPushButton::clicked, this, [this] {
        if (saveMail())
            showPage(MailDraftPage);
    });
    connect(mailRecipients, &RecipientBar::groupChosen, this, [this] { checkGroupUploaded(Channel::Mail); });
    connect(mailRecipients->viewButton, &QPushButton::clicked, this, [this] { viewMembers(Channel::Mail); });
    connect(mailRecipients->importButton, &QPushButton::clicked, this, [this] { importAddresses(Channel::Mail); });
    connect(mailRecipients->suppressionButton, &QPushButton::clicked, this, [this] { editSuppression(Channel::Mail); });
    // An unchecked box emits no toggled signal at the start, so the first disabled state has to be
    // set by hand.
    toggleReceipts(false);
    return page;
}

QWidget* MarketingPage::buildSmsPage()
{
    auto* page = new QWidget(this);
    smsRecipients = new RecipientBar(Channel::Sms, page);
    smsRecipients->setObjectName(QStringLiteral("smsRecipients"));
    smsSubjectEdit = lineEdit(page, QStringLiteral("smsSubjectEdit"));
    smsTextEdit = new QPlainTextEdit(page);
    smsTextEdit->setObjectName(QStringLiteral("smsTextEdit"));
    smsTextEdit->setMaximumWidth(360);
    wordCountLabel = new QLabel(QStringLiteral("您已输入 0 个字"), page);
    wordCountLabel->setObjectName(QStringLiteral("wordCountLabel"));
    auto* note = new QLabel(QStringLiteral("一条短信限70个字(含标点符号等字符),超出70个字将按多条发送及计费"), page);
    note->setStyleSheet(QStringLiteral("color: red"));
    smsTimingCheck = new QCheckBox(QStringLiteral("设置定时发送"), page);
    smsTimingCheck->setObjectName(QStringLiteral("smsTimingCheck"));
    smsTimingEdit = new QDateEdit(QDate::currentDate(), page);
    smsTimingEdit->setObjectName(QStringLiteral("smsTimingEdit"));
    smsTimingEdit->setDisplayFormat(QStringLiteral("yyyy-MM-dd"));
    smsTimingEdit->setCalendarPopup(true);
    // Starts disabled to match the unchecked timing box; the toggled signal keeps the two together
    // afterwards.
    smsTimingEdit->setEnabled(false);
    sendSmsButton = button(page, QStringLiteral("sendSmsButton"), QStringLiteral("发送"));
    testSmsButton = button(page, QStringLiteral("testSmsButton"), QStringLiteral("发送测试"));
    testSmsButton->setToolTip(QStringLiteral("先发一份给自己看看（个人资料中的地址），按一个收件人收费"));
    saveSmsButton = button(page, QStringLiteral("saveSmsButton"), QStringLiteral("保存"));
    QList<QPushButton*> chips;
    QHBoxLayout* chipRow = greetingChipRow(page, QStringLiteral("smsGreetingChip"), chips);

    auto* grid = new QGridLayout(page);
    grid->addWidget(smsRecipients, 0, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("短信主题："), page), 1, 0);
    grid->addWidget(smsSubjectEdit, 1, 1);
    grid->addLayout(chipRow, 2, 1);
    grid->addWidget(new QLabel(QStringLiteral("短信内容："), page), 3, 0, Qt::AlignTop);
    grid->addWidget(smsTextEdit, 3, 1);
    grid->addWidget(wordCountLabel, 4, 1);
    grid->addWidget(note, 5, 1);
    auto* timing = new QHBoxLayout;
    timing->addWidget(smsTimingCheck);
    timing->addWidget(smsTimingEdit);
    timing->addStretch();
    grid->addLayout(timing, 6, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(testSmsButton);
    buttons->addWidget(sendSmsButton);
    buttons->addWidget(saveSmsButton);
    grid->addLayout(buttons, 7, 0, 1, 3);
    grid->setColumnStretch(2, 1);
    grid->setRowStretch(3, 1);

    for (QPushButton* chip : chips) {
        connect(chip, &QPushButton::clicked, this, [this, chip] {
            smsTextEdit->insertPlainText(chip->text());
            smsTextEdit->setFocus();
        });
    }

    connect(smsTextEdit, &QPlainTextEdit::textChanged, this, &MarketingPage::showSmsCount);
    connect(smsTimingCheck, &QCheckBox::toggled, smsTimingEdit, &QWidget::setEnabled);
    connect(sendSmsButton, &QPushButton::clicked, this, &MarketingPage::sendSms);
    connect(testSmsButton, &QPushButton::clicked, this, [this] { sendTest(Channel::Sms); });
    connect(saveSmsButton, &QPushButton::clicked, this, [this] {
        saveSms();
        showPage(SmsDraftPage);
    });
    connect(smsRecipients, &RecipientBar::groupChosen, this, [this] { checkGroupUploaded(Channel::Sms); });
    connect(smsRecipients->viewButton, &QPushButton::clicked, this, [this] { viewMembers(Channel::Sms); });
    connect(smsRecipients->importButton, &QPushButton::clicked, this, [this] { importAddresses(Channel::Sms); });
    connect(smsRecipients->suppressionButton, &QPushButton::clicked, this, [this] { editSuppression(Channel::Sms); });
    return page;
}

QWidget* MarketingPage::buildFaxPage()
{
    auto* page = new QWidget(this);
    faxRecipients = new RecipientBar(Channel::Fax, page);
    faxRecipients->setObjectName(QStringLiteral("faxRecipients"));
    faxSubjectEdit = lineEdit(page, QStringLiteral("faxSubjectEdit"));
    faxDocumentButton = button(page, QStringLiteral("faxDocumentButton"), QStringLiteral("增加传真"));
    faxDocumentList = new QListWidget(page);
    faxDocumentList->setObjectName(QStringLiteral("faxDocumentList"));
    faxDocumentList->setMaximumHeight(40);
    faxDocumentList->setContextMenuPolicy(Qt::CustomContextMenu);
    sendFaxButton = button(page, QStringLiteral("sendFaxButton"), QStringLiteral("发送"));
    testFaxButton = button(page, QStringLiteral("testFaxButton"), QStringLiteral("发送测试"));
    testFaxButton->setToolTip(QStringLiteral("先发一份给自己看看（个人资料中的地址），按一个收件人收费"));
    saveFaxButton = button(page, QStringLiteral("saveFaxButton"), QStringLiteral("保存"));

    auto* grid = new QGridLayout(page);
    grid->addWidget(faxRecipients, 0, 0, 1, 3);
    grid->addWidget(new QLabel(QStringLiteral("传真标题："), page), 1, 0);
    grid->addWidget(faxSubjectEdit, 1, 1, 1, 2);
    grid->addWidget(faxDocumentButton, 2, 0);
    grid->addWidget(faxDocumentList, 2, 1, 1, 2);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    buttons->addWidget(testFaxButton);
    buttons->addWidget(sendFaxButton);
    buttons->addWidget(saveFaxButton);
    grid->addLayout(buttons, 3, 0, 1, 3);
    grid->setRowStretch(4, 1);
    grid->setColumnStretch(2, 1);

    connect(faxDocumentButton, &QPushButton::clicked, this, [this] {
        const QString path = QFileDialog::getOpenFileName(this, QStringLiteral("增加传真"), QString(), kFileFilter);
        if (!path.isEmpty())
            chooseFaxDocument(path);
    });
    connect(faxDocumentList, &QListWidget::customContextMenuRequested, this, [this](const QPoint& at) {
        QMenu menu(this);
        menu.addAction(QStringLiteral("删除"), this, [this] {
            // The list may be empty when the menu is used, so the count is tested before row 0 is
            // read for the question.
            if (faxDocumentList->count() > 0
                && showDialog(QStringLiteral("确定要删除附件“%1”吗？").arg(faxDocumentList->item(0)->text()), Ask) == kDialogYes)
                faxDocumentList->clear();
        });
        menu.exec(faxDocumentList->viewport()->mapToGlobal(at));
    });
    connect(sendFaxButton, &QPushButton::clicked, this, &MarketingPage::sendFax);
    connect(testFaxButton, &QPushButton::clicked, this, [this] { sendTest(Channel::Fax); });
    connect(saveFaxButton, &QPushButton::clicked, this, [this] {
        saveFax();
        showPage(FaxDraftPage);
    });
    connect(faxRecipients, &RecipientBar::groupChosen, this, [this] { checkGroupUploaded(Channel::Fax); });
    connect(faxRecipients->viewButton, &QPushButton::clicked, this, [this] { viewMembers(Channel::Fax); });
    connect(faxRecipients->importButton, &QPushButton::clicked, this, [this] { importAddresses(Channel::Fax); });
    connect(faxRecipients->suppressionButton, &QPushButton::clicked, this, [this] { editSuppression(Channel::Fax); });
    return page;
}

QWidget* MarketingPage::buildGuidePage()
{
    auto* page = new QWidget(this);
    auto* text = new QLabel(QStringLiteral("<h2>营销群发</h2><p>1. 在左边选择群发邮件、短信或传真。</p>"
                                           "<p>2. 选择收件客户群和发送条件，或直接输入地址。</p>"
                                           "<p>3. 编写内容，保存为草稿或发送；发送前会显示本次的数量、单价和金额。</p>"),
        page);
    text->setWordWrap(true);
    noGuideCheck = new QCheckBox(QStringLiteral("以后不再出现"), page);
    noGuideCheck->setObjectName(QStringLiteral("noGuideCheck"));
    // The stored value is the reverse of the tick: ticked writes "0", which the constructor takes
    // as no guide, and unticked writes "1" again.
    connect(noGuideCheck, &QCheckBox::toggled, this, [this](bool on) {
        writeSysVar(db(), QStringLiteral("marketsend"), on ? QStringLiteral("0") : QStringLiteral("1"));
    });
    auto* layout = new QVBoxLayout(page);
    layout->addWidget(text);
    layout->addWidget(noGuideCheck);
    layout->addStretch();
    return page;
}

// Handles a click in the side bar. A compose page opened this way always starts empty, so text not
// yet saved is dropped; openDraft() calls showPage() directly and fills the fields itself. For
// example section 1, item 1 is page 4, the sent SMS list.
void MarketingPage::openItem(int section, int item)
{
    switch (section * 3 + item) {
    case MailPage:
        resetCompose(Channel::Mail);
        break;
    case SmsPage:
        resetCompose(Channel::Sms);
        break;
    case FaxPage:
        resetCompose(Channel::Fax);
        break;
    case SentMailPage:
    case SentSmsPage:
    case SentFaxPage:
        // Fetched before showPage(), whose reload then puts the new results into the list.
        refreshSentList(Channel(section));
        break;
    default:
        break;
    }
    showPage(section == 3 ? LabelPage : section * 3 + item);
}

// Reads the page's data afresh on every visit, so changes made elsewhere show up without a signal.
// It does not reset compose fields, which lets callers switch to a page and keep what it holds.
void MarketingPage::showPage(int page)
{
    if (CampaignListPanel* list = campaignList(page))
        list->reload(db());
    if (page == MailPage || page == SmsPage || page == FaxPage)
        recipients(Channel(page / 3))->fillGroups(groupChoices(db()));
    if (page == LabelPage)
        static_cast<AddressLabelPanel*>(pages->widget(LabelPage))->fillGroups();
    pages->setCurrentIndex(page);
    // The side bar marks the page's item, also when the code switched pages.
    const int section = page == LabelPage ? 3 : page / 3;
    const int item = page == LabelPage ? 0 : page % 3;
    // The guide has no entry in the side bar, so the mark stays where it was.
    if (page != GuidePage) {
        QTreeWidgetItem* top = sideBar->topLevelItem(section);
        if (top && top->child(item))
            sideBar->setCurrentItem(top->child(item));
    }
}

int MarketingPage::currentPage() const
{
    return pages->currentIndex();
}

// Callers use the result without a null test, so a new channel needs its own case here.
RecipientBar* MarketingPage::recipients(Channel channel) const
{
    switch (channel) {
    case Channel::Mail:
        return mailRecipients;
    case Channel::Sms:
        return smsRecipients;
    case Channel::Fax:
        return faxRecipients;
    }
    return nullptr;
}

// Gives null for pages that are not lists, which callers use as their test. The position in
// listPages must match the order in which the constructor appended the panels: page 7, the sent
// faxes, is position 4.
CampaignListPanel* MarketingPage::campaignList(int page) const
{
    static const int listPages[] = {SentMailPage, MailDraftPage, SentSmsPage, SmsDraftPage, SentFaxPage, FaxDraftPage};
    for (int i = 0; i < 6; ++i) {
        if (listPages[i] == page && i < m_lists.size())
            return m_lists[i];
    }
    return nullptr;
}

void MarketingPage::fillGroups()
{
    const QStringList names = groupChoices(db());
    for (Channel channel : {Channel::Mail, Channel::Sms, Channel::Fax})
        recipients(channel)->fillGroups(names);
}

// Empties one channel's fields and forgets which stored campaign they came from; the other two
// channels keep their text, although m_editMode is shared.
void MarketingPage::resetCompose(Channel channel)
{
    m_editMode = 0;
    recipients(channel)->reset();
    switch (channel) {
    case Channel::Mail:
        // m_mailId is left as it is: the empty file path is what makes saveMail() take a new id.
        // Callers that need the id gone as well clear it themselves.
        m_mailFile.clear();
        subjectEdit->clear();
        attachmentList->clear();
        mailEditor->loadDocument(QString(), true);
        receiptCheck->setChecked(false);
        receiptCountBox->setCurrentIndex(0);
        for (int n = 0; n < 3; ++n) {
            receiptEdits[n]->clear();
            // Only the links to the reply mails are dropped; the stored mails are not touched
            // here.
            m_replyMailIds[n].clear();
        }
        break;
    case Channel::Sms:
        m_msgId.clear();
        smsSubjectEdit->clear();
        smsTextEdit->clear();
        smsTimingCheck->setChecked(false);
        smsTimingEdit->setDate(QDate::currentDate());
        break;
    case Channel::Fax:
        m_faxId.clear();
        faxSubjectEdit->clear();
        faxDocumentList->clear();
        break;
    }
}

void MarketingPage::checkGroupUploaded(Channel channel)
{
    RecipientBar* bar = recipients(channel);
    // Runs as soon as a group is chosen, so the person hears of members not yet uploaded before
    // writing the message. With none pending nothing happens.
    const int pending = pendingGroupMembers(db(), bar->groupName());
    if (pending > 0) {
        showDialog(QStringLiteral("所选的群还有 %1 条数据未上传到服务器, 请稍候再发送").arg(pending), Infor);
        bar->fillGroups(groupChoices(db()));
    }
}

// Runs on every text change, both to hold the limit and to show the count. 127 Chinese characters
// are 254 bytes and pass; one more makes 256 and is undone. A line break counts as 2 bytes, since
// the text is measured with CR LF.
void MarketingPage::showSmsCount()
{
    const QString text = smsText(smsTextEdit);
    if (gbkBytes(text) > kSmsBytes && smsTextEdit->hasFocus()) {
        // Typing beyond 255 bytes is undone; text put in by the program may be longer.
        const QSignalBlocker block(smsTextEdit);
        // Signals are blocked around this, or restoring the text would call this method again. The
        // kept text has CR LF, and its CR is removed before it returns to the editor.
        smsTextEdit->setPlainText(QString(m_lastSmsText).remove(u'\r'));
        // setPlainText leaves the cursor at the start, which would make the next typed character
        // land there.
        smsTextEdit->moveCursor(QTextCursor::End);
    } else {
        // Also taken over when a draft puts in a longer text, so that typing more falls back to
        // the whole draft and not to an older text.
        m_lastSmsText = text;
    }
    // Read again because the editor may have just been set back to the earlier text.
    const QString typed = smsText(smsTextEdit);
    if (hasGreetings(typed)) {
        // The count depends on each recipient's names: say so rather than show a figure as final.
        wordCountLabel->setText(QStringLiteral("您已输入 %1 个字（含称呼，按每个收件人填入后的字数计费）").arg(smsCharCount(typed)));
        return;
    }
    wordCountLabel->setText(QStringLiteral("您已输入 %1 个字").arg(smsCharCount(typed)));
}

// Returns false with the reason already shown. The checks cover the count and the name; the total
// size is checked in sendMail(), when the set of files is final.
bool MarketingPage::addAttachment(const QString& path)
{
    if (attachmentList->count() >= kMaxAttachments) {
        showDialog(QStringLiteral("每封邮件最多只能添加“%1”个附件，您已经添加了“%2”个").arg(kMaxAttachments).arg(attachmentList->count()),
            Warning);
        return false;
    }
    // The name goes into the mail's headers: one plain line.
    if (!rules::isSafeFileName(QFileInfo(path).fileName().toUtf8().toStdString())) {
        showDialog(QStringLiteral("附件的文件名不能含有换行等控制字符，请改名后再添加"), Error);
        return false;
    }
    // The full path is the item's text, and composition() reads it back from there; shortening
    // what is displayed would lose the file.
    attachmentList->addItem(path);
    return true;
}

void MarketingPage::removeAttachment()
{
    // Null when the menu was opened with no current row, for example on an empty list.
    QListWidgetItem* item = attachmentList->currentItem();
    if (!item)
        return;
    // takeItem hands the item over to the caller, so it has to be deleted here.
    if (showDialog(QStringLiteral("确定要删除附件“%1”吗？").arg(item->text()), Ask) == kDialogYes)
        delete attachmentList->takeItem(attachmentList->row(item));
}

bool MarketingPage::chooseFaxDocument(const QString& path)
{
    // Cleared first, which keeps the list at one document at most. A refused file therefore leaves
    // the list empty, and the previous document has to be chosen again.
    faxDocumentList->clear();
    if (!rules::isSafeFileName(QFileInfo(path).fileName().toUtf8().toStdString())) {
        showDialog(QStringLiteral("传真文件名不能含有换行等控制字符，请改名后再选择"), Error);
        return false;
    }
    if (QFileInfo(path).size() > kMaxFaxBytes) {
        showDialog(QStringLiteral("传真文件大小不能超过 3M"), Error);
        return false;
    }
    faxDocumentList->addItem(path);
    return true;
}

// Switching receipts off disables the fields but keeps their texts, so switching them on again
// brings everything back.
void MarketingPage::toggleReceipts(bool on)
{
    receiptCountBox->setEnabled(on);
    for (int n = 0; n < 3; ++n) {
        receiptEdits[n]->setEnabled(on);
        replyMailButtons[n]->setEnabled(on);
    }
    // Called here as well so that the first call, from buildMailPage(), also sets which options
    // are visible.
    showReceiptOptions();
}

void MarketingPage::showReceiptOptions()
{
    const int index = receiptCountBox->currentIndex();
    // Index 0 shows all three options, 1 shows two and 2 shows the first alone. Hidden boxes keep
    // their text.
    receiptEdits[2]->setVisible(index == 0);
    replyMailButtons[2]->setVisible(index == 0);
    receiptEdits[1]->setVisible(index <= 1);
    replyMailButtons[1]->setVisible(index <= 1);
}

// Gathers one channel's fields as they stand, saved or not, and changes nothing. Saving and test
// sending both start from it, so a new compose field has to be added here and in openDraft() to
// survive a round trip.
Composition MarketingPage::composition(Channel channel) const
{
    Composition c;
    c.channel = channel;
    RecipientBar* bar = recipients(channel);
    c.groupName = bar->groupName();
    c.condition = bar->condition();
    c.typedAddresses = bar->typedAddresses();
    switch (channel) {
    case Channel::Mail:
        c.id = m_mailId;
        c.subject = subjectEdit->text();
        c.filePath = m_mailFile;
        for (int i = 0; i < attachmentList->count(); ++i)
            c.attachments.append(attachmentList->item(i)->text());
        c.receipts = receiptCheck->isChecked();
        // Index 0 means three options and index 2 means one, so the count is 3 minus the index.
        c.receiptCount = 3 - receiptCountBox->currentIndex();
        for (int n = 0; n < 3; ++n) {
            // All three are copied whatever the count, so an option hidden for now is still in the
            // stored draft's data.
            c.receiptTexts[n] = receiptEdits[n]->text();
            c.replyMailIds[n] = m_replyMailIds[n];
        }
        break;
    case Channel::Sms:
        c.id = m_msgId;
        c.subject = smsSubjectEdit->text();
        c.content = smsText(smsTextEdit);
        // Left without a value when the box is unticked; openDraft() ticks the box again by
        // testing for a value.
        if (smsTimingCheck->isChecked())
            c.timing = smsTimingEdit->date();
        break;
    case Channel::Fax:
        c.id = m_faxId;
        c.subject = faxSubjectEdit->text();
        if (faxDocumentList->count() > 0)
            c.filePath = faxDocumentList->item(0)->text();
        break;
    }
    return c;
}

Prices MarketingPage::prices()
{
    // Taken from the session at each call, not stored in the page, so a price changed during the
    // session applies to the next save.
    return Prices::fromSession(session());
}

// Writes the body file first and the campaign row second, then remembers the id, the saved figures
// and the edit mode. sendMail() uses those figures, so it must call this before it reads m_saved.
bool MarketingPage::saveMail()
{
    // The body file: made with the campaign's ID at the first save, rewritten at every save.
    if (m_mailFile.isEmpty()) {
        // Id and path are set together, before composition() reads both. If a later step fails
        // they stay set, and the next attempt uses the same id and file again.
        m_mailId = nextCampaignId(db(), Channel::Mail);
        m_mailFile = newMailBodyPath(m_mailId);
    }
    QString error;
    if (!mailEditor->saveDocument(m_mailFile, &error)) {
        showDialog(QStringLiteral("保存邮件地址错误：") + error, Error);
        return false;
    }
    Composition c = composition(Channel::Mail);
    // The last argument is true for a campaign that already has its row, either opened from a list
    // or saved earlier.
    const SaveResult saved = saveCampaignWaiting(db(), c, prices(), m_editMode == 2);
    if (!saved.ok) {
        showDialog(saved.message, Error);
        return false;
    }
    m_mailId = c.id;
    m_saved = saved;
    m_editMode = 2; // later saves update this row and keep its body file
    return true;
}

bool MarketingPage::saveSms()
{
    Composition c = composition(Channel::Sms);
    const SaveResult saved = saveCampaignWaiting(db(), c, prices());
    // Taken back even when the save failed, so a second attempt goes on with whatever id the first
    // one was given.
    m_msgId = c.id;
    m_saved = saved;
    if (!saved.ok) {
        showDialog(saved.message, Error);
        return false;
    }
    return true;
}

bool MarketingPage::saveFax()
{
    Composition c = composition(Channel::Fax);
    const SaveResult saved = saveCampaignWaiting(db(), c, prices());
    m_faxId = c.id;
    // Also replaced by a failed save, so the figures in it may be used only after this method
    // returned true.
    m_saved = saved;
    if (!saved.ok) {
        showDialog(saved.message, Error);
        return false;
    }
    return true;
}

// The order is attachments, save, recipients, charge, question. Everything that can be refused
// without money is tested before coverCharge(), so those early returns have nothing to refund.
void MarketingPage::sendMail()
{
    // One flag for all channels: a dialog runs its own event loop, in which another send could
    // otherwise be started.
    if (m_sending)
        return;
    m_sending = true;
    sendMailButton->setEnabled(false);
    // Runs on every return below, so no early exit can leave the flag set and the button disabled.
    const auto done = qScopeGuard([this] {
        m_sending = false;
        sendMailButton->setEnabled(true);
    });
    QStringList attachments;
    for (int i = 0; i < attachmentList->count(); ++i)
        attachments.append(attachmentList->item(i)->text());
    if (!attachmentsAcceptable(attachments)) {
        showDialog(QStringLiteral("附件内容大小累计不能超过 5M，文件个数不能超过 3 个"), Error);
        return;
    }
    subjectEdit->setFocus();
    if (!saveMail())
        return;
    const int rows = m_saved.recipients;
    // The mail has been saved by now, so a missing recipient stops the sending but the draft
    // remains.
    if (rows == 0) {
        showDialog(QStringLiteral("请选择客户群或输入邮箱地址"), Error);
        return;
    }
    const Money charge = m_saved.charge;
    // From here on the charge counts as taken, and confirmAndSubmit() gives it back when the
    // person says no.
    if (!coverCharge(db(), charge))
        return;
    confirmAndSubmit(Channel::Mail, m_mailId, mailConfirmation(rows, prices().mail), charge);
}

void MarketingPage::sendSms()
{
    if (m_sending)
        return;
    m_sending = true;
    sendSmsButton->setEnabled(false);
    const auto done = qScopeGuard([this] {
        m_sending = false;
        sendSmsButton->setEnabled(true);
    });
    // Saving comes first because recipients and charge are worked out by the save and read from
    // m_saved afterwards.
    if (!saveSms())
        return;
    const Money charge = m_saved.charge;
    if (!coverCharge(db(), charge))
        return;
    const int rows = m_saved.recipients;
    // From the stored text, the one the charge was summed from and the service charges by.
    const QString content = smsContent(db(), m_msgId);
    // With greetings the text has no single length: a short and a long company name can lead to
    // different numbers of messages. The question is then built from figures over all recipients.
    if (hasGreetings(content)) {
        // Each recipient's text is filled with his own fields and counted on its own.
        confirmAndSubmit(Channel::Sms, m_msgId, smsConfirmation(smsFigures(db(), m_msgId), prices().sms), charge);
        return;
    }
    // Without greetings every recipient gets the same text, so one segment count serves for all
    // rows.
    const int segments = smsSegmentsOf(content);
    confirmAndSubmit(Channel::Sms, m_msgId, smsConfirmation(segments, rows, prices().sms), charge);
}

void MarketingPage::sendFax()
{
    if (m_sending)
        return;
    m_sending = true;
    sendFaxButton->setEnabled(false);
    const auto done = qScopeGuard([this] {
        m_sending = false;
        sendFaxButton->setEnabled(true);
    });
    if (!saveFax())
        return;
    const Money charge = m_saved.charge;
    if (!coverCharge(db(), charge))
        return;
    int local = 0;
    int distant = 0;
    // Fills both counters by reference. Local and long-distance numbers have separate prices, so
    // the question names them apart.
    faxCounts(db(), m_faxId, local, distant);
    const Prices p = prices();
    confirmAndSubmit(Channel::Fax, m_faxId, faxConfirmation(local, p.faxLocal, distant, p.faxLong), charge);
}

// Sends the current fields to the person's own address, without saving a draft. Address and
// content are checked first, then the charge is covered, the person is asked and the test goes
// out. Every exit after coverCharge() also tells the other pages about the balance.
void MarketingPage::sendTest(Channel channel)
{
    if (m_sending)
        return;
    m_sending = true;
    // Indexed by the channel's number, in the order mail, SMS, fax.
    QPushButton* const buttons[] = {testMailButton, testSmsButton, testFaxButton};
    QPushButton* button = buttons[int(channel)];
    button->setEnabled(false);
    // The button pointer is captured by value along with this, so the guard enables the same
    // button that was disabled.
    const auto done = qScopeGuard([this, button] {
        m_sending = false;
        button->setEnabled(true);
    });
    const QString address = profileAddress(db(), channel);
    if (address.isEmpty()) {
        showDialog(noTestAddressText(channel), Infor);
        return;
    }
    Composition c = composition(channel);
    // The mail as the editor holds it now, in a file of its own: nothing is stored as a draft.
    QTemporaryDir folder;
    // Fax keeps the path of the chosen document and SMS has no file; only a mail body has to be
    // written out. The temporary folder is declared outside this block because it deletes itself,
    // and the file must last until submitTestSend() is done.
    if (channel == Channel::Mail) {
        QString error;
        c.filePath = folder.filePath(QStringLiteral("test.html"));
        // An unusable folder is caught before anything is written into it; in that case the error
        // text after the colon is empty.
        if (!folder.isValid() || !mailEditor->saveDocument(c.filePath, &error)) {
            showDialog(QStringLiteral("保存邮件地址错误：") + error, Error);
            return;
        }
    }
    // Checked before the charge, so a test that cannot be sent costs nothing.
    const QString problem = testSendProblem(c);
    if (!problem.isEmpty()) {
        showDialog(problem, Error);
        return;
    }
    // Filled as the first recipient's copy will be.
    const Greeting greeting = firstRecipientGreeting(db(), c);
    const int segments = channel == Channel::Sms ? smsSegmentsFor(c.content, greeting) : 1;
    // chargeRule returns a function of address and greeting; it is applied here to the single test
    // address. The same greeting goes to the segment count and to submitTestSend(), so all three
    // work from the same filled text.
    const Money charge = chargeRule(c, prices())(address, greeting);
    if (!coverCharge(db(), charge))
        return;
    // Charged, refunded or settled by the service: the other pages show the balance afresh.
    const auto shareBalance = qScopeGuard([this] { publishSessionChange(); });
    // The charge is already covered when the question appears, so declining has to refund it.
    if (showDialog(testConfirmation(channel, address, charge, segments), Ask) != kDialogYes) {
        refundCharge(db(), charge);
        return;
    }
    const TestSendResult result = submitTestSend(db(), c, address, greeting);
    // A refusal is refunded here. A test that went unanswered without being refused is not, and a
    // test the service reports as failed is not refunded a second time on this side.
    if (result.refused)
        refundCharge(db(), charge);
    // Without an answer there is no outcome to show; an empty message means there is nothing to
    // tell the person.
    if (!result.answered) {
        if (!result.message.isEmpty())
            showDialog(result.message, Error);
        return;
    }
    // These show the address and the charge from the service's answer, which need not equal the
    // amounts in the question.
    if (result.delivered)
        showDialog(QStringLiteral("测试已发送到 %1，收费 %2").arg(result.address, result.charge.toDisplayText()), Infor);
    else if (result.pending)
        showDialog(QStringLiteral("测试正在发送到 %1，收费 %2").arg(result.address, result.charge.toDisplayText()), Infor);
    else
        showDialog(QStringLiteral("测试没有发出：%1。费用已退回").arg(result.error), Error);
}

// The last stretch shared by the three send methods, entered with the campaign saved and its
// charge covered. id is the page's own member, passed by reference: resetCompose() empties it for
// SMS and fax, so it must not be relied on after that call.
void MarketingPage::confirmAndSubmit(Channel channel, QString& id, const QString& question, Money charge)
{
    // Charged, refunded or settled by the service: the other pages show the balance afresh.
    const auto shareBalance = qScopeGuard([this] { publishSessionChange(); });
    if (showDialog(question, Ask) != kDialogYes) {
        refundCharge(db(), charge);
        // The campaign is stored, so the next save has to update its row and not add another; the
        // same holds for the other exits that set 2.
        m_editMode = 2;
        return;
    }
    // The reply mails go ahead of the campaign. If they fail the campaign is not submitted, so no
    // recipient can pick an option whose reply has not reached the service.
    if (channel == Channel::Mail && receiptCheck->isChecked() && !submitReplyMails(db(), id)) {
        m_editMode = 2;
        return;
    }
    const SendOutcome outcome = submitCampaign(db(), channel, id);
    if (outcome == SendOutcome::Sent) {
        // Makes refreshSentList() skip its download, so the list shows what is stored here.
        m_justSent = true;
        resetCompose(channel);
        // resetCompose() leaves the mail's id in place, so it is cleared here to separate the next
        // mail from the one just sent.
        if (channel == Channel::Mail)
            m_mailId.clear();
        showPage(channel == Channel::Mail ? SentMailPage : channel == Channel::Sms ? SentSmsPage : SentFaxPage);
    } else if (outcome == SendOutcome::Failed) {
        m_editMode = 2;
    }
}

// Fills the compose page from a stored campaign; forwardCampaign() uses it too and then removes
// the ties to the old one. The steps depend on their order: showPage() fills the group box,
// resetCompose() empties the fields and sets the mode to 0, and only then can the mode become 2
// and the values go in.
void MarketingPage::openDraft(Channel channel, const QString& id)
{
    const Composition c = loadComposition(db(), channel, id);
    const int page = int(channel) * 3;
    showPage(page);
    resetCompose(channel);
    m_editMode = 2;
    RecipientBar* bar = recipients(channel);
    const int group = bar->groupBox->findText(c.groupName);
    // A group that no longer exists gives -1, and that or the first entry leaves the choice as the
    // reset made it.
    if (!c.groupName.isEmpty() && group > 0) {
        // Blocked so that restoring a draft does not count as the person choosing a group.
        const QSignalBlocker block(bar->groupBox);
        bar->groupBox->setCurrentIndex(group);
    }
    // A stored value outside 0 to 4 is pulled to the nearer end, so 7 becomes 4 and the box always
    // gets one of these indexes.
    bar->conditionBox->setCurrentIndex(qBound(0, c.condition, 4));
    bar->addressEdit->setText(c.typedAddresses);
    switch (channel) {
    case Channel::Mail:
        m_mailId = id;
        // Keeping the stored path makes the next save rewrite this body file instead of creating a
        // new one.
        m_mailFile = c.filePath;
        subjectEdit->setText(c.subject);
        for (const QString& path : c.attachments)
            attachmentList->addItem(path);
        mailEditor->loadDocument(c.filePath, true);
        receiptCheck->setChecked(c.receipts);
        // The reverse of composition(): a count of 2 gives index 1. A count of 0 is first raised
        // to 1 and gives index 2, a single option.
        receiptCountBox->setCurrentIndex(3 - qBound(1, c.receiptCount, 3));
        for (int n = 0; n < 3; ++n) {
            receiptEdits[n]->setText(c.receiptTexts[n]);
            m_replyMailIds[n] = c.replyMailIds[n];
        }
        break;
    case Channel::Sms:
        m_msgId = id;
        smsSubjectEdit->setText(c.subject);
        // Stored text has CR LF; the CR is removed here and smsText() puts it back on reading, so
        // saving again does not double it.
        smsTextEdit->setPlainText(QString(c.content).remove(u'\r'));
        smsTimingCheck->setChecked(c.timing.has_value());
        // Without a stored date the box keeps today's, which resetCompose() has just set.
        if (c.timing)
            smsTimingEdit->setDate(*c.timing);
        break;
    case Channel::Fax:
        m_faxId = id;
        faxSubjectEdit->setText(c.subject);
        if (!c.filePath.isEmpty())
            faxDocumentList->addItem(c.filePath);
        break;
    }
}

// Lists members of the chosen group that match the condition; addresses typed by hand are not part
// of it. With no group or no match a message appears instead of an empty dialog.
void MarketingPage::viewMembers(Channel channel)
{
    RecipientBar* bar = recipients(channel);
    if (bar->groupName().isEmpty()) {
        showDialog(QStringLiteral("请选择收件客户群"), Infor);
        return;
    }
    const QList<QStringList> rows = matchingMembers(db(), channel, bar->groupName(), bar->condition());
    if (rows.isEmpty()) {
        showDialog(QStringLiteral("没有符合指定条件的数据"), Infor);
        return;
    }
    // Indexed by the channel's number and used as the title of the address column.
    static const QString titles[] = {QStringLiteral("邮箱"), QStringLiteral("手机"), QStringLiteral("传真")};
    MembersDialog dialog(titles[int(channel)], rows, this);
    execForm(&dialog);
}

void MarketingPage::editSuppression(Channel channel)
{
    // The same two modes that servicePermitted() allows. The test comes before the dialog exists,
    // since the dialog's first step is to ask the service.
    if (loginInfo().debugMode != 0 && loginInfo().debugMode != 2) {
        showDialog(QStringLiteral("退订名单保存在服务器上，测试模式下不能查看"), Infor);
        return;
    }
    SuppressionDialog dialog(channel, this);
    // A failed load has already shown its reason, so the form is simply not opened.
    if (dialog.load())
        execForm(&dialog);
}

void MarketingPage::importAddresses(Channel channel)
{
    ImportAddressesDialog dialog(this);
    if (execForm(&dialog) != QDialog::Accepted)
        return;
    QLineEdit* edit = recipients(channel)->addressEdit;
    // The box's present text goes in together with the new lines, so an import extends what was
    // typed. Cancelling returns before this and leaves the box as it was.
    edit->setText(importedAddresses(channel, edit->text(), dialog.lines()));
}

void MarketingPage::editReplyMail(int option)
{
    ReplyMailDialog dialog(db(), m_replyMailIds[option], subjectEdit->text().trimmed(), this);
    // The id is kept when the form was accepted, which happens after a successful save. It joins
    // the campaign at the next save, through composition(); until then the link exists in this
    // page only.
    if (execForm(&dialog) == QDialog::Accepted)
        m_replyMailIds[option] = dialog.mailId();
}
