/*
 * Declares a frame with a side bar of two lists and a stack of two pages, one for clients and one
 * for groups, each pairing a row-set model with a grid and its own buttons. The widget pointers
 * are public and have no initializers, so none of them may be read before it has been set. Each
 * slot except SelectGroup takes no argument, so what it works on has to come from the frame's own
 * state.
 */
#pragma once
// The client book: the clients of one group a page at a time, with their details and contacts
// below, and the management of the client groups.
#include "ui/TModuleFrame.h"

// Only pointers to these types appear below, so their names are enough; code that calls into one
// needs its full header.
class QCheckBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QStackedWidget;
class TDataGrid;
class TFrameSearchClientInfo;
class TPagingBar;
class TRowSetModel;

class TFrameMain : public TModuleFrame {
    Q_OBJECT
public:
    explicit TFrameMain(QWidget* parent = nullptr);
    ~TFrameMain() override;

    QString currentGroupName() const { return m_groupName; }
    TFrameSearchClientInfo* contactsFrame() const { return m_contacts; }

    // Side bar
    QWidget* RzGroupBar1;
    QListWidget* RzGroup1;   // 我的客户
    QListWidget* RzGroup2;   // 管理客户群
    QStackedWidget* RzPageControl1;
    // Page 0: clients
    QLineEdit* RzEdit1;
    QPushButton* RzButton3;
    QPushButton* RzButtonAddClient;
    QPushButton* RzButtonModifyClient;
    TRowSetModel* ADOQueryClient;
    TDataGrid* DBGridEhClient;
    QCheckBox* RzCheckBoxSelect;
    QPushButton* RzButtonAddToGroup;
    QPushButton* RzButtonDeleteClient;
    TPagingBar* RzPagingBar;
    QWidget* RzPanel6;
    // Page 1: groups
    TRowSetModel* ADOQueryGroup;
    TDataGrid* DBGridEh1;
    QCheckBox* RzCheckBox1;
    QPushButton* RzButtonModify;
    QPushButton* RzButtonDelete;

public slots:
    void SelectGroup(QListWidgetItem* item);
    void LoadPage();
    void RzGroup2Items0Click();
    void RzGroup2Items1Click();
    void RzButton3Click();
    void RzButtonAddClientClick();
    void RzButtonModifyClientClick();
    void RzButtonDeleteClientClick();
    void RzButtonAddToGroupClick();
    void RzCheckBoxSelectClick();
    void ADOQueryClientAfterScroll();
    void RzCheckBox1Click();
    void RzButtonModifyClick();
    void RzButtonDeleteClick();
    void FrameResize();

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* buildClientPage();
    QWidget* buildGroupPage();
    QString currentGroupId();
    // Finds an entry by name alone, so entries with equal names cannot be told apart through it.
    QListWidgetItem* groupItem(const QString& name) const;
    void addGroupItem(const QString& name);
    void moveToClient(const QString& headSeqNo);
    void startUploadWhenSending();
    bool runGuarded(const std::function<void()>& step);

    // contactsFrame() hands this pointer out unchecked, null included.
    TFrameSearchClientInfo* m_contacts = nullptr;
    QString m_groupName;
};
