import { PagePlaceholder } from "./PagePlaceholder";

export interface ProjectDetailsPageProps {
  projectId: string;
  onBack: () => void;
  onOpenSettings: () => void;
  onOpenReports: () => void;
}

export default function ProjectDetailsPage({ projectId }: ProjectDetailsPageProps) {
  return (
    <div data-project-id={projectId}>
      <PagePlaceholder titleKey="projectDetails.auditOverview" />
    </div>
  );
}
