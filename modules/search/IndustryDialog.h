#pragma once
// "更多行业选择": any industry of the two-level list; the choice heads the short list from then on.
#include <QDialog>
#include <QSqlDatabase>

class QComboBox;
class QPushButton;

class IndustryDialog : public QDialog {
    Q_OBJECT
public:
    explicit IndustryDialog(const QSqlDatabase& db, QWidget* parent = nullptr);
    // The chosen industry, "" when none.
    QString industryName() const { return m_name; }

    QComboBox* mainCombo;
    QComboBox* subCombo;
    QPushButton* okButton;
    QPushButton* cancelButton;

public slots:
    void fillSubIndustries();
    void choose();

private:
    QSqlDatabase m_db;
    QString m_name;
};
