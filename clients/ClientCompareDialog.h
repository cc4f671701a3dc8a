#pragma once
// "请整理 - 新旧不同数据": a found company has the name of a kept client. Shows kept and found
// values side by side; the caller builds the statements from what the person chose.
#include <QDialog>
#include <QHash>
#include <QList>
#include <QString>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QRadioButton;

class ClientCompareDialog : public QDialog {
    Q_OBJECT
public:
    enum Result { CancelAll = -1, SkipThis = 0, Accept = 1 };
    enum Choice { NoChoice = -1, Overwrite = 1, FillEmpty = 2, OneByOne = 3 };

    explicit ClientCompareDialog(QWidget* parent = nullptr);

    // The compared fields (company, then contact) with their captions.
    static const QList<QPair<QString, QString>>& companyFields();
    static const QList<QPair<QString, QString>>& contactFields();

    // Fills the dialog for one pair; `hasKeptContact` decides whether the kept contact may be changed.
    void fill(const QString& keptName, const QHash<QString, QString>& kept, const QHash<QString, QString>& found,
              bool hasKeptContact);

    int result() const { return m_result; }
    int choice() const { return m_choice; }
    void resetChoice() { m_choice = NoChoice; }
    bool applyToAll() const;
    bool addsContact() const;
    // Ticked fields with the found-side text.
    QHash<QString, QString> tickedCompanyFields() const;
    QHash<QString, QString> tickedContactFields() const;
    // Every found-side contact text (for a new contact).
    QHash<QString, QString> foundContact() const;

    QLabel* titleLabel;
    QCheckBox* allFieldsBox;
    QRadioButton* addContactButton;
    QRadioButton* changeContactButton;
    QRadioButton* overwriteButton;
    QRadioButton* fillEmptyButton;
    QRadioButton* oneByOneButton;
    QCheckBox* applyToAllBox;
    QPushButton* okButton;
    QPushButton* skipButton;
    QPushButton* skipAllButton;
    QLineEdit* keptEdit(const QString& field) const { return m_kept.value(field); }
    QLineEdit* foundEdit(const QString& field) const { return m_found.value(field); }
    QCheckBox* fieldBox(const QString& field) const { return m_boxes.value(field); }

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void finish(int result);
    QHash<QString, QLineEdit*> m_kept;
    QHash<QString, QLineEdit*> m_found;
    QHash<QString, QCheckBox*> m_boxes;
    int m_result = SkipThis;
    int m_choice = NoChoice;
    bool m_active = false;
};
