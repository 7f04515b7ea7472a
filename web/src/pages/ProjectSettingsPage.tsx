import { PagePlaceholder } from "./PagePlaceholder";

export interface ProjectSettingsPageProps {
  projectId: string;
  onBack: () => void;
}

export default function ProjectSettingsPage({ projectId }: ProjectSettingsPageProps) {
  return (
    <div data-project-id={projectId}>
      <PagePlaceholder titleKey="projectDetails.settingsTitle" descriptionKey="projectSettings.description" />
    </div>
  );
}
